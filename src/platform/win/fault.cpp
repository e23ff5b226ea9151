// Windows runs the system's own functions: there is no seam to make them fail
// or to fake a volume's size, so tests that need either skip.
#include "platform/fault.h"

namespace vxplat {

bool FaultsAvailable() { return false; }
void FailNext(const char*, DWORD, int) {}
void ClearFaults() {}
bool ShouldFail(const char*) { return false; }
void OverrideDiskSpace(ULONGLONG, ULONGLONG) {}
void ClearDiskSpaceOverride() {}

}  // namespace vxplat
