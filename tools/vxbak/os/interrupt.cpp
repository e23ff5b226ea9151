#include "os/interrupt.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "console.h"

namespace vxcli {

namespace {

std::atomic<int> g_exitCode{0};

// The abandonable work at hand, if any.
std::mutex g_scopeLock;
bool g_inScope = false;
WString g_temporary;
std::string g_message;
void (*g_cancel)() = nullptr;

// Notes the signal, and ends abandonable work.
void OnInterrupt(int exitCode) {
  int none = 0;
  g_exitCode.compare_exchange_strong(none, exitCode);
  std::lock_guard<std::mutex> lock(g_scopeLock);
  if (g_cancel != nullptr) g_cancel();
  if (!g_inScope) return;
  if (!g_temporary.empty()) DeleteFileW(g_temporary.c_str());
  Err("\nvxbak: interrupted; " + g_message + "\n");
  std::_Exit(g_exitCode.load());
}

// A closed console ends the process as soon as its handler returns: work
// that was told to stop is given a few seconds to clean up first.
void WaitForCancelledWork() {
  for (int waited = 0; waited < 100; ++waited) {
    {
      std::lock_guard<std::mutex> lock(g_scopeLock);
      if (g_cancel == nullptr) return;
    }
    Sleep(100);
  }
}

// Runs on the thread the system (or, on POSIX, the platform layer) calls
// control handlers on: SIGINT and Ctrl+C or Ctrl+Break 130, SIGTERM and a
// shutdown 143, SIGHUP and a closed console 129.
BOOL WINAPI ConsoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      OnInterrupt(130);
      return TRUE;
    case CTRL_SHUTDOWN_EVENT:
      OnInterrupt(143);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
      OnInterrupt(129);
      WaitForCancelledWork();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void CatchInterrupts() { SetConsoleCtrlHandler(ConsoleHandler, TRUE); }

int InterruptExitCode() { return g_exitCode.load(); }

AbandonableScope::AbandonableScope(const WString& temporary, const std::string& message) {
  std::lock_guard<std::mutex> lock(g_scopeLock);
  g_inScope = true;
  g_temporary = temporary;
  g_message = message;
  // A signal that came before the scope: abandon now.
  if (g_exitCode.load() != 0) {
    if (!g_temporary.empty()) DeleteFileW(g_temporary.c_str());
    Err("\nvxbak: interrupted; " + g_message + "\n");
    std::_Exit(g_exitCode.load());
  }
}

AbandonableScope::~AbandonableScope() {
  std::lock_guard<std::mutex> lock(g_scopeLock);
  g_inScope = false;
  g_temporary.clear();
  g_message.clear();
}

CancelOnInterruptScope::CancelOnInterruptScope(void (*cancel)()) {
  std::lock_guard<std::mutex> lock(g_scopeLock);
  g_cancel = cancel;
  if (g_exitCode.load() != 0) cancel();
}

CancelOnInterruptScope::~CancelOnInterruptScope() {
  std::lock_guard<std::mutex> lock(g_scopeLock);
  g_cancel = nullptr;
}

}  // namespace vxcli
