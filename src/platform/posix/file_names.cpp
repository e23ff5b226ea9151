// Deleting, moving and copying files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_info.h"
#include "platform/posix/file_time.h"
#include "platform/posix/guard.h"
#include "platform/posix/namespace_detail.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/unique_posix.h"
#include "platform/posix/utf.h"

namespace vxplat {

namespace {

// A target with either bit may be overwritten only by a source that has the same bit.
constexpr DWORD kGuardedBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Keeps writing until everything is taken, since write may accept only a part. On false, errno is
// that of the failed write and some of the data may already be in the file.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

// Copies the file `from` to `to` with its content, attributes and access and
// write times, as CopyFileW does; with `flush` the copy's data are flushed
// before it is closed. Returns a Win32 error, 0 on success. A partly written
// target is removed.
DWORD CopyHostFile(const std::string& from, const std::string& to, bool failIfExists, bool flush = false) {
  UniqueDescriptor source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source.Valid()) return Win32ErrorFromErrno(errno, from);
  FileInfo sourceInfo;
  if (!StatDescriptor(source.Get(), sourceInfo)) return Win32ErrorFromErrno(errno);
  if (sourceInfo.isDirectory) return ERROR_ACCESS_DENIED;
  DWORD sourceAttributes = AttributesOfDescriptor(source.Get(), sourceInfo);

  FileInfo targetInfo;
  if (StatPath(to, false, targetInfo)) {
    // A link at the target is never written through: its target may lie
    // anywhere.
    if (targetInfo.isSymlink) return failIfExists ? ERROR_FILE_EXISTS : ERROR_CANT_RESOLVE_FILENAME;
    // Copying a file onto itself would empty it before reading it.
    if (targetInfo.device == sourceInfo.device && targetInfo.inode == sourceInfo.inode) return ERROR_SHARING_VIOLATION;
    if (failIfExists) return ERROR_FILE_EXISTS;
    if (targetInfo.isDirectory) return ERROR_ACCESS_DENIED;
    DWORD targetAttributes = AttributesOf(to, targetInfo);
    if (targetAttributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    if (targetAttributes & kGuardedBits & ~sourceAttributes) return ERROR_ACCESS_DENIED;
  } else if (errno != ENOENT) {
    return Win32ErrorFromErrno(errno, to);
  }

  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (failIfExists ? O_EXCL : O_TRUNC);
  UniqueDescriptor target(open(to.c_str(), flags, InheritedMode(to, false)));
  if (!target.Valid()) return Win32ErrorFromErrno(errno, to, PathCall::CreateFile);

  DWORD error = ERROR_SUCCESS;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t got = read(source.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || (got > 0 && !WriteAll(target.Get(), buffer.data(), static_cast<size_t>(got)))) {
      error = Win32ErrorFromErrno(errno);
      break;
    }
    if (got == 0) break;
  }
  if (error == ERROR_SUCCESS) {
    struct timespec times[2];
    int64_t seconds = 0, nanoseconds = 0;
    UnixFromFileTime(sourceInfo.lastAccess, seconds, nanoseconds);
    times[0] = {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
    UnixFromFileTime(sourceInfo.lastWrite, seconds, nanoseconds);
    times[1] = {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
    if (futimens(target.Get(), times) != 0) error = Win32ErrorFromErrno(errno);
  }
  if (error == ERROR_SUCCESS) {
    FileInfo copied;
    if (!StatDescriptor(target.Get(), copied)) {
      error = Win32ErrorFromErrno(errno);
    } else {
      error = ApplyAttributesToDescriptor(target.Get(), copied, sourceAttributes | FILE_ATTRIBUTE_ARCHIVE);
    }
  }
  if (error == ERROR_SUCCESS && flush && seam::fsync(target.Get()) != 0) error = Win32ErrorFromErrno(errno);
  if (error == ERROR_SUCCESS && seam::close(target.Release()) != 0) error = Win32ErrorFromErrno(errno);
  if (error != ERROR_SUCCESS) seam::unlink(to.c_str());
  return error;
}

// Renames without replacing: the target must not exist, checked atomically
// where the kernel can.
int RenameNoReplace(const std::string& from, const std::string& to) {
  // Returns the error number itself, not -1. EINVAL and ENOSYS mean that the file system or the
  // kernel lacks the no-replace flag; only then is the target checked separately. lstat makes a
  // dangling link count as existing.
  if (seam::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) return EEXIST;
  return seam::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The last component of a Windows path as given, in UTF-8 (empty if none).
std::string GivenLastName(LPCWSTR path) {
  // A path that cannot be parsed gives an empty name too, and MoveImpl then treats the move as
  // already done.
  ParsedPath parsed;
  DWORD ignored = 0;
  if (!ParseAgainstCurrentFolder(path, parsed, ignored) || parsed.components.empty()) return std::string();
  return ToUtf8(parsed.components.back());
}

// Unlike DeleteFileW, this also removes a folder, if it is empty, and does not look at the
// read-only attribute.
BOOL DeleteNow(LPCWSTR path) {
  std::string hostPath;
  if (!ResolveOrFail(path, Resolve::Existing, hostPath)) return FALSE;
  FileInfo info;
  if (!StatPath(hostPath, false, info)) return FailFromErrno(hostPath);
  int result = info.isDirectory ? rmdir(hostPath.c_str()) : seam::unlink(hostPath.c_str());
  if (result != 0) return FailFromErrno(hostPath, info.isDirectory ? PathCall::RemoveFolder : PathCall::Other);
  return TRUE;
}

// Flushes the folder at `hostFolder` (its entries: names made, replaced or
// removed). Returns errno, 0 on success.
int FlushFolder(const std::string& hostFolder) {
  UniqueDescriptor folder(open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return errno;
  return seam::fsync(folder.Get()) == 0 ? 0 : errno;
}

// MOVEFILE_WRITE_THROUGH: the move is done once both folders are flushed.
BOOL FlushMoveFolders(const std::string& from, const std::string& to) {
  std::string target = HostParent(to), source = HostParent(from);
  int error = FlushFolder(target);
  if (error == 0 && source != target) error = FlushFolder(source);
  if (error == 0) return TRUE;
  errno = error;
  return FailFromErrno();
}

BOOL MoveImpl(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
  if (newName == nullptr) {
    // Deleting "at the next start" is safe at once here: an open file can
    // be unlinked and stays readable for whoever has it open.
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return DeleteNow(existing);
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) && (flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_INVALID_PARAMETER);
  std::string from, to;
  if (!ResolveOrFail(existing, Resolve::Existing, from)) return FALSE;
  if (!ResolveOrFail(newName, Resolve::ForCreate, to)) return FALSE;
  FileInfo source;
  if (!StatPath(from, false, source)) return FailFromErrno(from);

  if (to == from) {
    // The same entry: at most a change of the name's case.
    std::string given = GivenLastName(newName);
    if (given.empty() || JoinHost(HostParent(to), given) == from) return TRUE;
    to = JoinHost(HostParent(to), given);
    if (seam::rename(from.c_str(), to.c_str()) != 0) return FailFromErrno(to);
    return (flags & MOVEFILE_WRITE_THROUGH) ? FlushMoveFolders(from, to) : TRUE;
  }

  FileInfo target;
  bool targetExists = StatPath(to, false, target);
  if (targetExists) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    // Windows replaces neither a folder nor a read-only file, nor anything
    // with a folder.
    if (target.isDirectory || source.isDirectory) return Fail(ERROR_ACCESS_DENIED);
    if (!target.isSymlink && (AttributesOf(to, target) & FILE_ATTRIBUTE_READONLY)) return Fail(ERROR_ACCESS_DENIED);
  }
  int result = (flags & MOVEFILE_REPLACE_EXISTING) ? (seam::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno)
                                                   : RenameNoReplace(from, to);
  if (result == 0) return (flags & MOVEFILE_WRITE_THROUGH) ? FlushMoveFolders(from, to) : TRUE;
  if (result == EEXIST || (result == ENOTEMPTY && !(flags & MOVEFILE_REPLACE_EXISTING))) {
    return Fail(ERROR_ALREADY_EXISTS);
  }
  if (result != EXDEV) {
    errno = result;
    return FailFromErrno(to);
  }
  // Another file system: only a file may be copied over, and only if allowed.
  if (!(flags & MOVEFILE_COPY_ALLOWED) || source.isDirectory) return Fail(ERROR_NOT_SAME_DEVICE);
  DWORD error = CopyHostFile(from, to, !(flags & MOVEFILE_REPLACE_EXISTING), (flags & MOVEFILE_WRITE_THROUGH) != 0);
  if (error != ERROR_SUCCESS) return Fail(error);
  if (seam::unlink(from.c_str()) != 0) {
    int saved = errno;
    seam::unlink(to.c_str());  // one copy, not two
    errno = saved;
    return FailFromErrno(from);
  }
  return (flags & MOVEFILE_WRITE_THROUGH) ? FlushMoveFolders(from, to) : TRUE;
}

}  // namespace

}  // namespace vxplat

using namespace vxplat;

extern "C" BOOL DeleteFileW(LPCWSTR path) {
  if (ShouldFail(__func__)) return FALSE;
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::string hostPath;
    if (!ResolveOrFail(path, Resolve::Existing, hostPath)) return FALSE;
    FileInfo info;
    if (!StatPath(hostPath, false, info)) return FailFromErrno(hostPath);
    if (info.isDirectory) return Fail(ERROR_ACCESS_DENIED);
    // POSIX lets a read-only file be unlinked if its folder is writable, so the Windows rule has
    // to be checked here. A link is exempt because only the link goes, not its target.
    if (!info.isSymlink && (AttributesOf(hostPath, info) & FILE_ATTRIBUTE_READONLY)) return Fail(ERROR_ACCESS_DENIED);
    if (seam::unlink(hostPath.c_str()) != 0) return FailFromErrno(hostPath);
    return TRUE;
  });
}

extern "C" BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
  if (ShouldFail(__func__)) return FALSE;
  return Guarded<BOOL>(FALSE, [&] { return MoveImpl(existing, newName, flags); });
}

extern "C" BOOL MoveFileW(LPCWSTR existing, LPCWSTR newName) {
  if (ShouldFail(__func__)) return FALSE;
  if (newName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Passing only the copy flag lets the move cross file systems but not replace an existing
  // target.
  return Guarded<BOOL>(FALSE, [&] { return MoveImpl(existing, newName, MOVEFILE_COPY_ALLOWED); });
}

extern "C" BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists) {
  if (ShouldFail(__func__)) return FALSE;
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::string from, to;
    if (!ResolveOrFail(existing, Resolve::Existing, from)) return FALSE;
    if (!ResolveOrFail(newName, Resolve::ForCreate, to)) return FALSE;
    DWORD error = CopyHostFile(from, to, failIfExists != FALSE);
    // CopyHostFile just returns its error, so it is made the last error here.
    if (error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
  });
}
