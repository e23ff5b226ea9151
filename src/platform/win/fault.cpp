// Windows runs the system's own functions: there is no seam to make them fail,
// so tests that need a fault skip.
#include "platform/fault.h"

namespace vxplat {

bool FaultsAvailable() { return false; }
void FailNext(const char*, DWORD, int) {}
void ClearFaults() {}
bool ShouldFail(const char*) { return false; }

}  // namespace vxplat
