// Ctrl+C and its kin: the console's control events (on POSIX the platform
// layer's SetConsoleCtrlHandler brings SIGINT, SIGTERM and SIGHUP as them)
// end the program cleanly instead of killing it between two steps.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxcli {

// Catches the control events for the whole run; call first. A handler
// registered later (a command's own) runs before this one and may take the
// event itself.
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

// While it lives, a signal also calls `cancel` (on the thread the signal is
// handled on), so that work that waits on the network ends soon; the signal
// is noted as ever, and the program stops at its next safe point. A signal
// that came before the scope calls it at once.
class CancelOnInterruptScope {
 public:
  explicit CancelOnInterruptScope(void (*cancel)());
  ~CancelOnInterruptScope();
  CancelOnInterruptScope(const CancelOnInterruptScope&) = delete;
  CancelOnInterruptScope& operator=(const CancelOnInterruptScope&) = delete;
};

}  // namespace vxcli
