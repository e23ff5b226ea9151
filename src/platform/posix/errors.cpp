/*
 * Turns errno values into Win32 error numbers and stores them as the thread's last error. A plain
 * table covers errors whose number depends on nothing else; the overload with a path first settles
 * those that depend on the parent folder or the kind of call, then falls back on the table. The
 * FailFromErrno functions read the current errno, so they must follow the failed call before
 * anything else can change it.
 */
#include "platform/posix/errors.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/file_info.h"

namespace vxplat {

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case EPERM:
    case EACCES:
    // Windows answers an attempt to open a folder as a plain file with access denied, hence the
    // grouping.
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;  // callers that know the path tell 2 from 3
    case ENOTDIR:
      return ERROR_DIRECTORY;  // callers that know the path tell 267 from 3
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EILSEQ:
      return ERROR_INVALID_NAME;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
      return ERROR_BUSY;
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EIO:
      return ERROR_IO_DEVICE;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EFAULT:
      return ERROR_INVALID_ADDRESS;
    case ESPIPE:
      return ERROR_INVALID_FUNCTION;
    case EPIPE:
      return ERROR_NO_DATA;
    case ENOSYS:
      return ERROR_CALL_NOT_IMPLEMENTED;
    // On Linux both names have the same value, and a repeated case label would not compile, so the
    // second is conditional.
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
      return ERROR_NOT_SUPPORTED;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return ERROR_NOT_READY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// For a missing /a/b/c the result is ERROR_FILE_NOT_FOUND if /a/b is a folder and
// ERROR_PATH_NOT_FOUND if it is not.
DWORD Win32ErrorFromErrno(int error, const std::string& hostPath, PathCall call) {
  if (error == ENOENT) {
    struct stat st;
    // stat follows links, so a link to a folder counts as a parent. A parent that cannot be
    // examined counts as missing.
    bool parentExists = stat(HostParent(hostPath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  }
  if (error == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  if (error == EEXIST && call == PathCall::CreateFile) return ERROR_FILE_EXISTS;
  if (error == EEXIST && call == PathCall::RemoveFolder) return ERROR_DIR_NOT_EMPTY;
  return Win32ErrorFromErrno(error);
}

int FailFromErrno() { return Fail(Win32ErrorFromErrno(errno)); }

int FailFromErrno(const std::string& hostPath, PathCall call) {
  // errno is passed by value, so the stat made during translation cannot alter the error being
  // translated.
  return Fail(Win32ErrorFromErrno(errno, hostPath, call));
}

}  // namespace vxplat
