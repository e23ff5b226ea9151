// Text that a server sent, made safe to show to a person.
#pragma once

#include <cstddef>
#include <string>

namespace vxs3 {

// Text that came from the bucket or the server, made safe to show on a
// terminal: every control character (C0, DEL, C1 U+0080-U+009F), every
// bidirectional override or isolate (U+202A-U+202E, U+2066-U+2069) and every
// byte that is not valid UTF-8 becomes '?', so no escape sequence, forged
// line or reordered text reaches the screen. Longer than `maxBytes`: cut at a
// character boundary and marked "...(N bytes)".
std::string Printable(const std::string& text, size_t maxBytes = 256);

}  // namespace vxs3
