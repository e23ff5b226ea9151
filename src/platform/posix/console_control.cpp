// SetConsoleCtrlHandler over POSIX signals: SIGINT, SIGTERM and SIGHUP are
// written by an async-signal-safe handler into a pipe, and a thread of the
// layer's own reads them and runs the registered handlers, as Windows runs
// them on a thread of its own. When no handler takes the request, the signal
// is raised again with its default action, so the process ends as it would
// have without handlers.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/guard.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

constinit std::mutex g_handlersLock;
// Never destroyed: the dispatching thread may still read it while the
// process exits.
std::vector<PHANDLER_ROUTINE>& Handlers() {
  static auto* handlers = new std::vector<PHANDLER_ROUTINE>();
  return *handlers;
}
int g_pipe[2] = {-1, -1};

void OnSignal(int signal) {
  unsigned char number = static_cast<unsigned char>(signal);
  int saved = errno;
  // A full pipe drops the signal: one of the same kind is already waiting.
  [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &number, 1);
  errno = saved;
}

void Dispatch() {
  for (;;) {
    unsigned char number = 0;
    ssize_t read = ::read(g_pipe[0], &number, 1);
    if (read < 0 && errno == EINTR) continue;
    if (read != 1) return;
    std::vector<PHANDLER_ROUTINE> handlers;
    {
      std::lock_guard<std::mutex> hold(g_handlersLock);
      handlers = Handlers();
    }
    DWORD event = number == SIGINT ? CTRL_C_EVENT : number == SIGTERM ? CTRL_SHUTDOWN_EVENT : CTRL_CLOSE_EVENT;
    bool handled = false;
    for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) handled = (*it)(event) != FALSE;
    if (!handled) {
      ::signal(number, SIG_DFL);
      ::raise(number);
    }
  }
}

// Once per process: the pipe, the dispatching thread, the signal actions.
bool StartDispatch() {
  if (g_pipe[0] >= 0) return true;
  if (::pipe2(g_pipe, O_CLOEXEC) != 0) return false;
  ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  try {
    std::thread(Dispatch).detach();
  } catch (...) {
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    errno = EAGAIN;
    return false;
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) ::sigaction(signal, &action, nullptr);
  return true;
}

}  // namespace

extern "C" BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  return vxplat::Guarded(FALSE, [&]() -> BOOL {
    if (routine == nullptr) return vxplat::Fail(ERROR_INVALID_PARAMETER), FALSE;
    std::lock_guard<std::mutex> hold(g_handlersLock);
    if (add) {
      if (!StartDispatch()) return vxplat::FailFromErrno(), FALSE;
      Handlers().push_back(routine);
      return TRUE;
    }
    std::vector<PHANDLER_ROUTINE>& handlers = Handlers();
    auto it = std::find(handlers.rbegin(), handlers.rend(), routine);
    if (it == handlers.rend()) return vxplat::Fail(ERROR_INVALID_PARAMETER), FALSE;
    handlers.erase(std::next(it).base());
    return TRUE;
  });
}
