// TEMPORARY minimal fault-injection seam, so that the system services can be
// built and tested before the real one (fault.cpp) is merged. Delete this file
// when fault.cpp lands.
#include <map>
#include <mutex>
#include <string>

#include "platform/fault.h"
#include "platform/posix/errors.h"

namespace vxplat {

namespace {

struct Fault {
  DWORD error;
  int countdown;
};

std::mutex g_mutex;
std::map<std::string, Fault> g_faults;

}  // namespace

bool FaultsAvailable() { return true; }

void FailNext(const char* function, DWORD error, int nth) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_faults[function] = Fault{error, nth};
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_faults.clear();
}

bool ShouldFail(const char* function) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_faults.empty()) return false;
  auto it = g_faults.find(function);
  if (it == g_faults.end() || --it->second.countdown > 0) return false;
  DWORD error = it->second.error;
  g_faults.erase(it);
  Fail(error);
  return true;
}

}  // namespace vxplat
