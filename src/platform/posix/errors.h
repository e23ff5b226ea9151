// Last-error state and the one errno translator of the POSIX layer.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxplat {

// What a failed call on a path was doing, for the errno values whose Win32
// number depends on it.
enum class PathCall {
  Other,
  CreateFile,   // EEXIST is ERROR_FILE_EXISTS, as for an exclusive create
  RemoveFolder  // EEXIST is ERROR_DIR_NOT_EMPTY (rmdir may report either)
};

// The Win32 error number Windows would report for a failed POSIX call's errno.
DWORD Win32ErrorFromErrno(int error);

// The same for a failed call on `hostPath`: ENOENT is ERROR_FILE_NOT_FOUND
// while the parent folder exists, else ERROR_PATH_NOT_FOUND; ENOTDIR is
// ERROR_PATH_NOT_FOUND; `call` refines EEXIST.
DWORD Win32ErrorFromErrno(int error, const std::string& hostPath, PathCall call = PathCall::Other);

// Sets the thread's last error from errno (translated) and returns FALSE-like 0,
// so that failure paths can read `return FailFromErrno();`.
int FailFromErrno();
int FailFromErrno(const std::string& hostPath, PathCall call = PathCall::Other);

// Sets the thread's last error and returns 0.
int Fail(DWORD error);

}  // namespace vxplat
