/*
 * Keeps one error code per thread, which Fail sets while returning 0 as FALSE.
 */
#include "platform/posix/errors.h"

namespace {
thread_local DWORD t_lastError = 0;
}

extern "C" DWORD GetLastError() { return t_lastError; }
extern "C" void SetLastError(DWORD error) { t_lastError = error; }

namespace vxplat {

int Fail(DWORD error) {
  t_lastError = error;
  return 0;
}

}  // namespace vxplat
