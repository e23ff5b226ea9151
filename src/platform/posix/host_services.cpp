// The folder lock, the held-file test and the browser on POSIX.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/native.h"

// Advisory flock locks on folders let cooperating processes share a folder or claim it alone; the
// same locks, tried without waiting, show whether a file is in use. A lock lives as long as its
// open descriptor, so closing that descriptor is what releases it. Browser launching is separate
// and keeps no state here.
extern char** environ;

namespace vxplat {

namespace {

int OpenFolder(LPCWSTR winPath) {
  std::string path;
  if (winPath == nullptr || !NativePath(winPath, path)) return -1;
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

FolderLock::~FolderLock() {
  if (descriptor_ >= 0) ::close(static_cast<int>(descriptor_));
}

bool FolderLock::Share(LPCWSTR winPath) {
  // Closing first gives up any lock this object held, even if the new attempt then fails.
  if (descriptor_ >= 0) ::close(static_cast<int>(descriptor_));
  int descriptor = OpenFolder(winPath);
  descriptor_ = descriptor;
  if (descriptor < 0) return false;
  while (::flock(descriptor, LOCK_SH) != 0) {
    // A signal can interrupt the wait for an exclusive holder, so only EINTR retries.
    if (errno != EINTR) return false;
  }
  return true;
}

bool FolderLock::TryExclusive(LPCWSTR winPath) {
  if (descriptor_ >= 0) ::close(static_cast<int>(descriptor_));
  int descriptor = OpenFolder(winPath);
  descriptor_ = descriptor;
  if (descriptor < 0) return false;
  return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
}

bool FileIsHeld(LPCWSTR winPath) {
  std::string path;
  if (winPath == nullptr || !NativePath(winPath, path)) return false;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) return false;
  bool held = ::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!held) {
    // A byte-range lock (fcntl) tells the same.
    struct flock range = {};
    // A write probe conflicts with read and write locks alike; zero start and length cover the
    // whole file.
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    held = ::fcntl(descriptor, F_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  }
  ::close(descriptor);
  return held;
}

bool OpenInBrowser(const std::string& url) {
  // xdg-open finds the desktop's browser; its child outlives it.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  // Waiting in a detached thread reaps the child without blocking the caller.
  std::thread([child] {
    int status = 0;
    waitpid(child, &status, 0);
  }).detach();
  return true;
}

}  // namespace vxplat
