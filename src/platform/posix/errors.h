// Last-error state and the one errno translator of the POSIX layer.
#pragma once

#include "platform/win32.h"

namespace vxplat {

// The Win32 error number Windows would report for a failed POSIX call's errno.
DWORD Win32ErrorFromErrno(int error);

// Sets the thread's last error from errno (translated) and returns FALSE-like 0,
// so that failure paths can read `return FailFromErrno();`.
int FailFromErrno();

// Sets the thread's last error and returns 0.
int Fail(DWORD error);

}  // namespace vxplat
