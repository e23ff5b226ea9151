#include "platform/native.h"
#include "platform/posix/errors.h"
#include "platform/posix/namespace.h"

namespace vxplat {

bool NativePath(LPCWSTR winPath, std::string& nativePath) {
  std::string hostPath;
  DWORD error = 0;
  if (!ResolvePath(winPath, Resolve::ForCreate, hostPath, error)) return Fail(error) != 0;
  nativePath = std::move(hostPath);
  return true;
}

}  // namespace vxplat
