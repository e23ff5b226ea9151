/*
 * Resolves a Windows path whose last name may be missing; failure sets the last error and leaves
 * nativePath unchanged.
 */
#include "platform/native.h"
#include "platform/posix/errors.h"
#include "platform/posix/namespace.h"

namespace vxplat {

bool NativePath(LPCWSTR winPath, std::string& nativePath) {
  std::string hostPath;
  if (!ResolveOrFail(winPath, Resolve::ForCreate, hostPath)) return false;
  nativePath = std::move(hostPath);
  return true;
}

}  // namespace vxplat
