#include "os/interrupt.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "console.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace vxcli {

namespace {

std::atomic<int> g_exitCode{0};

// The abandonable work at hand, if any.
std::mutex g_scopeLock;
bool g_inScope = false;
WString g_temporary;
std::string g_message;

// Runs on the catcher's thread: notes the signal, and ends abandonable work.
void OnInterrupt(int exitCode) {
  int none = 0;
  g_exitCode.compare_exchange_strong(none, exitCode);
  std::lock_guard<std::mutex> lock(g_scopeLock);
  if (!g_inScope) return;
  if (!g_temporary.empty()) DeleteFileW(g_temporary.c_str());
  Err("\nvxbak: interrupted; " + g_message + "\n");
  std::_Exit(g_exitCode.load());
}

#if defined(_WIN32)

BOOL WINAPI ConsoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      OnInterrupt(130);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      OnInterrupt(129);
      return TRUE;
    default:
      return FALSE;
  }
}

#else

int ExitCodeOf(int signal) {
  switch (signal) {
    case SIGINT:
      return 130;
    case SIGTERM:
      return 143;
    default:
      return 129;  // SIGHUP
  }
}

#endif

}  // namespace

void CatchInterrupts() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(ConsoleHandler, TRUE);
#else
  // Blocked in every thread; one thread of its own takes them in turn, so
  // that what it does on a signal needs no care for signal handlers.
  static sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  std::thread([] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) == 0) OnInterrupt(ExitCodeOf(signal));
    }
  }).detach();
#endif
}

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

}  // namespace vxcli
