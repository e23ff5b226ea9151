// Owner-only access on POSIX: the mode bits (0700 for a folder, 0600 for a
// file) stand in for the protected DACL that Windows gets.
#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "platform/fault.h"
#include "platform/native.h"
#include "platform/posix/errors.h"
#include "platform/posix/namespace.h"

namespace vxplat {

DWORD RestrictToOwner(LPCWSTR winPath) {
  if (ShouldFail(__func__)) return GetLastError();
  if (winPath == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    std::string host;
    DWORD error = ERROR_SUCCESS;
    if (!ResolvePath(winPath, Resolve::Existing, host, error)) return error;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return Win32ErrorFromErrno(errno);
    if (::chmod(host.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0) return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

bool RunningUnderWine() { return false; }

}  // namespace vxplat
