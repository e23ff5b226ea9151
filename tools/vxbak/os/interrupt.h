// Ctrl+C and its kin: SIGINT, SIGTERM and SIGHUP (on Windows the console's
// Ctrl+C, Ctrl+Break and close events) end the program cleanly instead of
// killing it between two steps. This folder is the program's own small
// platform code, kept apart from the rest: signals are no Win32 matter the
// platform layer models.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxcli {

// Catches the signals for the whole run; call first, before any thread
// starts (threads started later leave the signals to the catcher).
void CatchInterrupts();

// 0 while no signal came; else the exit code the signal asks for: 130
// (SIGINT, Ctrl+C), 143 (SIGTERM), 129 (SIGHUP, the console closed).
int InterruptExitCode();
inline bool Interrupted() { return InterruptExitCode() != 0; }

// While it lives, a signal ends the program at once: the temporary file is
// deleted first and `message` written. For work that may be abandoned at any
// moment (an archive written under a temporary name). Without a scope, the
// signal is only noted and the program stops at its next safe point.
class AbandonableScope {
 public:
  AbandonableScope(const WString& temporary, const std::string& message);
  ~AbandonableScope();
  AbandonableScope(const AbandonableScope&) = delete;
  AbandonableScope& operator=(const AbandonableScope&) = delete;
};

}  // namespace vxcli
