// The console's secrets: the start token, the session cookies and the
// request tokens, made from the system's random source and compared in
// constant time (a comparison that stops at the first difference tells an
// attacker, by its time, how much of a guess was right).
#pragma once

#include <string>

namespace vxconsole {

// 256 random bits as 64 hexadecimal digits; empty when the random source
// fails (the console then does not start).
std::string RandomToken();

// True when both are equal, in a time that depends on their lengths only.
bool SameSecret(const std::string& a, const std::string& b);

}  // namespace vxconsole
