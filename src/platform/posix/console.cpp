// The standard handles and terminal queries of the Win32 console subset. A
// terminal stands for a console: what isatty accepts, GetConsoleMode accepts.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/guard.h"
#include "platform/posix/handles.h"
#include "platform/posix/utf.h"

namespace {

constexpr int kStdCount = 3;
constinit std::mutex g_stdLock;
HANDLE g_std[kStdCount] = {};

// A handle of its own on a duplicate of the descriptor, so that closing the
// handle (or the table's teardown at exit) never closes 0, 1 or 2.
HANDLE MakeStdHandle(int fd) {
  int copy = ::dup(fd);
  if (copy < 0) return nullptr;
  auto file = std::make_shared<vxplat::CFileHandle>();
  file->fd = copy;
  file->canRead = fd == STDIN_FILENO;
  file->canWrite = fd != STDIN_FILENO;
  file->isPipe = ::lseek(copy, 0, SEEK_CUR) < 0;
  return vxplat::RegisterHandle(std::move(file));
}

// The descriptor behind a handle that is a terminal, or -1 with the error set.
int TerminalDescriptor(HANDLE console) {
  auto file = vxplat::FindFileHandle(console);
  if (file == nullptr || file->fd < 0 || ::isatty(file->fd) != 1) {
    vxplat::Fail(ERROR_INVALID_HANDLE);
    return -1;
  }
  return file->fd;
}

}  // namespace

extern "C" HANDLE GetStdHandle(DWORD which) {
  if (vxplat::ShouldFail(__func__)) return INVALID_HANDLE_VALUE;
  int fd = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : which == STD_ERROR_HANDLE ? 2 : -1;
  if (fd < 0) {
    vxplat::Fail(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return vxplat::Guarded<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
    std::lock_guard<std::mutex> lock(g_stdLock);
    // A handle closed by its user is made anew.
    if (g_std[fd] == nullptr || vxplat::FindFileHandle(g_std[fd]) == nullptr) g_std[fd] = MakeStdHandle(fd);
    if (g_std[fd] == nullptr) {
      vxplat::FailFromErrno();
      return INVALID_HANDLE_VALUE;
    }
    return g_std[fd];
  });
}

extern "C" BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  if (mode == nullptr) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  int fd = TerminalDescriptor(console);
  if (fd < 0) return FALSE;
  *mode = fd == STDIN_FILENO ? (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)
                             : (ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  return TRUE;
}

extern "C" BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  if (info == nullptr) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  int fd = TerminalDescriptor(console);
  if (fd < 0) return FALSE;
  winsize size = {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return vxplat::FailFromErrno();
  // A terminal that reports no size (some serial lines) counts as 80 by 24.
  SHORT columns = static_cast<SHORT>(size.ws_col != 0 ? size.ws_col : 80);
  SHORT rows = static_cast<SHORT>(size.ws_row != 0 ? size.ws_row : 24);
  *info = CONSOLE_SCREEN_BUFFER_INFO{};
  info->dwSize = COORD{columns, rows};
  info->srWindow = SMALL_RECT{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
  info->dwMaximumWindowSize = info->dwSize;
  return TRUE;
}

extern "C" BOOL WriteConsoleW(HANDLE console, const VOID* buffer, DWORD length, LPDWORD written, LPVOID) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  if (written != nullptr) *written = 0;
  if (buffer == nullptr && length > 0) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  int fd = TerminalDescriptor(console);
  if (fd < 0) return FALSE;
  return vxplat::Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::string text;
    vxplat::Utf16ToUtf8(static_cast<const char16_t*>(buffer), length, text);
    size_t done = 0;
    while (done < text.size()) {
      ssize_t put = ::write(fd, text.data() + done, text.size() - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return vxplat::FailFromErrno();
      }
      done += static_cast<size_t>(put);
    }
    if (written != nullptr) *written = length;
    return TRUE;
  });
}
