#include "os/writer_lock.h"

#include "host_path.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vxcli {

#if defined(_WIN32)

QuarantineLock::~QuarantineLock() = default;
bool QuarantineLock::Share(const WString&) { return true; }
bool QuarantineLock::TryExclusive(const WString&) { return true; }

bool FileIsHeld(const WString& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

#else

namespace {

int OpenFolder(const WString& folder) { return ::open(HostPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

}  // namespace

QuarantineLock::~QuarantineLock() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

bool QuarantineLock::Share(const WString& folder) {
  descriptor_ = OpenFolder(folder);
  if (descriptor_ < 0) return false;
  while (::flock(descriptor_, LOCK_SH) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool QuarantineLock::TryExclusive(const WString& folder) {
  descriptor_ = OpenFolder(folder);
  if (descriptor_ < 0) return false;
  return ::flock(descriptor_, LOCK_EX | LOCK_NB) == 0;
}

bool FileIsHeld(const WString& path) {
  int descriptor = ::open(HostPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) return false;
  bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held) {
    // A byte-range lock (fcntl) tells the same.
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    held = ::fcntl(descriptor, F_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  }
  ::close(descriptor);
  return held;
}

#endif

}  // namespace vxcli
