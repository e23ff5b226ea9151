// TEMPORARY minimal errno translator, so that the system services can be built
// and tested before the real one is merged. Delete this file when the real
// Win32ErrorFromErrno / FailFromErrno land.
#include <cerrno>

#include "platform/posix/errors.h"

namespace vxplat {

DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

int FailFromErrno() { return Fail(Win32ErrorFromErrno(errno)); }

}  // namespace vxplat
