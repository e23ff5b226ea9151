// What an open handle tells about its file: information and times.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/posix/file_info.h"
#include "platform/posix/file_time.h"
#include "platform/posix/guard.h"
#include "platform/posix/handles.h"

namespace vxplat {

namespace {

// A time to set, or UTIME_OMIT for a null or all-zero FILETIME (and for the
// all-ones value, with which Windows callers stop updates).
struct timespec TimeToSet(const FILETIME* time) {
  // UTIME_OMIT in tv_nsec tells futimens to leave that time as it is; tv_sec is then ignored.
  struct timespec result = {0, UTIME_OMIT};
  if (time == nullptr) return result;
  uint64_t value = FileTimeValue(*time);
  if (value == 0 || value == ~0ull) return result;
  int64_t seconds = 0, nanoseconds = 0;
  // FILETIME counts 100-nanosecond steps from 1601, Unix time seconds from 1970. One second past
  // the Unix epoch is 116444736010000000, which becomes tv_sec 1 and tv_nsec 0.
  UnixFromFileTime(*time, seconds, nanoseconds);
  result.tv_sec = static_cast<time_t>(seconds);
  result.tv_nsec = static_cast<long>(nanoseconds);
  return result;
}

// True for a file of a file system whose contents the kernel makes up as
// they are read (process and kernel state): its size is no guide to its
// bytes, which may not end or differ from one read to the next.
bool OnGeneratedFileSystem(int fd) {
  struct statfs volume;
  if (fstatfs(fd, &volume) != 0) return false;
  switch (static_cast<unsigned long>(volume.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

}  // namespace vxplat

using namespace vxplat;

extern "C" BOOL GetFileInformationByHandle(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
  if (ShouldFail(__func__)) return FALSE;
  // The shared reference keeps the descriptor open until this call returns, even if another thread
  // closes the handle.
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  FileInfo info;
  if (!StatDescriptor(file->fd, info)) return FailFromErrno();
  information->dwFileAttributes = AttributesOfDescriptor(file->fd, info);
  information->ftCreationTime = info.creation;
  information->ftLastAccessTime = info.lastAccess;
  information->ftLastWriteTime = info.lastWrite;
  // Folds the device number into 32 bits: 0x100000803 has high half 1 and low half 0x803, giving
  // 0x802.
  information->dwVolumeSerialNumber = static_cast<DWORD>(info.device ^ (info.device >> 32));
  information->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(info.size);
  information->nNumberOfLinks = static_cast<DWORD>(info.links);
  // The inode number serves as the file index, so two handles to the same file report equal
  // values.
  information->nFileIndexHigh = static_cast<DWORD>(info.inode >> 32);
  information->nFileIndexLow = static_cast<DWORD>(info.inode);
  return TRUE;
}

extern "C" BOOL GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
  if (ShouldFail(__func__)) return FALSE;
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  FileInfo info;
  if (!StatDescriptor(file->fd, info)) return FailFromErrno();
  // Each output is optional; a null pointer skips that time.
  if (creation != nullptr) *creation = info.creation;
  if (lastAccess != nullptr) *lastAccess = info.lastAccess;
  if (lastWrite != nullptr) *lastWrite = info.lastWrite;
  return TRUE;
}

extern "C" BOOL SetFileTime(HANDLE handle, const FILETIME* creation, const FILETIME* lastAccess,
                            const FILETIME* lastWrite) {
  (void)creation;  // Linux keeps no settable creation time
  if (ShouldFail(__func__)) return FALSE;
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // Fixed when the handle was opened. Pipe ends keep the default of false and are refused here.
  if (!file->canWriteAttributes) return Fail(ERROR_ACCESS_DENIED);
  // futimens expects the access time first and the modification time second.
  struct timespec times[2] = {TimeToSet(lastAccess), TimeToSet(lastWrite)};
  // With both times omitted there is nothing to change, so the call succeeds without touching the
  // file.
  if (times[0].tv_nsec == UTIME_OMIT && times[1].tv_nsec == UTIME_OMIT) return TRUE;
  if (futimens(file->fd, times) != 0) return FailFromErrno();
  return TRUE;
}

extern "C" DWORD GetFileType(HANDLE handle) {
  if (ShouldFail(__func__)) return FILE_TYPE_UNKNOWN;
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE), FILE_TYPE_UNKNOWN;
  struct stat st;
  if (fstat(file->fd, &st) != 0) return FailFromErrno(), FILE_TYPE_UNKNOWN;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISREG(st.st_mode) && OnGeneratedFileSystem(file->fd)) return FILE_TYPE_CHAR;
  return FILE_TYPE_DISK;
}
