// The standard streams as handles: GetStdHandle, GetConsoleMode.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/posix/errors.h"
#include "platform/posix/guard.h"
#include "platform/posix/handles.h"

namespace vxplat {

namespace {

// Each standard stream is registered once, on a duplicate of its descriptor,
// so that closing the handle leaves the stream itself open.
HANDLE StandardHandle(int fd) {
  static std::mutex lock;
  static HANDLE handles[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  std::lock_guard<std::mutex> hold(lock);
  if (handles[fd] != INVALID_HANDLE_VALUE && FindFileHandle(handles[fd]) != nullptr) return handles[fd];
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return FailFromErrno(), INVALID_HANDLE_VALUE;
  auto file = std::make_shared<CFileHandle>();
  file->fd = copy;
  file->canRead = fd == STDIN_FILENO;
  file->canWrite = fd != STDIN_FILENO;
  file->isPipe = true;  // a stream: never seeks
  handles[fd] = RegisterHandle(file);
  return handles[fd];
}

}  // namespace

}  // namespace vxplat

using namespace vxplat;

extern "C" HANDLE GetStdHandle(DWORD which) {
  return Guarded<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
    switch (which) {
      case STD_INPUT_HANDLE:
        return StandardHandle(STDIN_FILENO);
      case STD_OUTPUT_HANDLE:
        return StandardHandle(STDOUT_FILENO);
      case STD_ERROR_HANDLE:
        return StandardHandle(STDERR_FILENO);
      default:
        Fail(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
  });
}

extern "C" BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::shared_ptr<CFileHandle> file = FindFileHandle(console);
    if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (mode == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (isatty(file->fd) != 1) return Fail(ERROR_INVALID_HANDLE);
    *mode = 0;
    return TRUE;
  });
}
