// The POSIX calls on the layer's inner paths (removing what a failed create
// or copy left, renaming, flushing, closing, and the steps of OpenedFolder),
// behind the fault seam: a fault named after the call ("unlink", "close"...)
// makes it fail with the fault's number as errno, so that tests reach the
// rollback paths a real disk rarely shows.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vxplat {

// True when this call of `call` must fail, errno already set.
bool ShouldFailCall(const char* call);

// The calls by their POSIX names: seam::unlink(path) and so on.
namespace seam {

inline int unlink(const char* path) { return ShouldFailCall("unlink") ? -1 : ::unlink(path); }
inline int rename(const char* from, const char* to) { return ShouldFailCall("rename") ? -1 : ::rename(from, to); }
inline int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  return ShouldFailCall("renameat2") ? -1 : ::renameat2(fromFolder, from, toFolder, to, flags);
}
inline int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  return ShouldFailCall("renameat") ? -1 : ::renameat(fromFolder, from, toFolder, to);
}
inline int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  return ShouldFailCall("linkat") ? -1 : ::linkat(fromFolder, from, toFolder, to, flags);
}
inline int unlinkat(int folder, const char* name, int flags) {
  return ShouldFailCall("unlinkat") ? -1 : ::unlinkat(folder, name, flags);
}
inline int mkdirat(int folder, const char* name, mode_t mode) {
  return ShouldFailCall("mkdirat") ? -1 : ::mkdirat(folder, name, mode);
}
// Only the creation of temporary files goes through this one (a fault of
// EOPNOTSUPP stands for a file system without O_TMPFILE).
inline int openat(int folder, const char* name, int flags, mode_t mode) {
  return ShouldFailCall("openat") ? -1 : ::openat(folder, name, flags, mode);
}
inline int fsync(int fd) { return ShouldFailCall("fsync") ? -1 : ::fsync(fd); }
// A failed close still releases the descriptor, as close does.
inline int close(int fd) {
  if (!ShouldFailCall("close")) return ::close(fd);
  int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace seam

}  // namespace vxplat
