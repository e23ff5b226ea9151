// Windows runs the system's own functions: there is no seam to make them fail
// or to fake a volume's size, so tests that need either skip. Names are still
// checked, so that a misspelt one is found on either system.
#include "platform/fault.h"

#include <stdexcept>
#include <string>

#include "platform/fault_seams.h"

namespace vxplat {

bool FaultsAvailable() { return false; }
void FailNext(const char* function, DWORD, int nth) {
  if (function == nullptr || !IsFaultSeam(function)) {
    throw std::invalid_argument(std::string("no fault seam is named ") + (function ? function : "(null)"));
  }
  if (nth < 1) throw std::invalid_argument("a fault is due on a call from now: nth must be 1 or more");
}
void ClearFaults() {}
bool ShouldFail(const char*) { return false; }
void OverrideDiskSpace(ULONGLONG, ULONGLONG) {}
void ClearDiskSpaceOverride() {}

}  // namespace vxplat
