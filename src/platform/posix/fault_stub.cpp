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

// Function-local, so that calls made during other files' static
// initialisation find them constructed.
std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, Fault>& Faults() {
  static auto* faults = new std::map<std::string, Fault>;
  return *faults;
}

}  // namespace

bool FaultsAvailable() { return true; }

void FailNext(const char* function, DWORD error, int nth) {
  std::lock_guard<std::mutex> lock(Mutex());
  Faults()[function] = Fault{error, nth};
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(Mutex());
  Faults().clear();
}

bool ShouldFail(const char* function) {
  std::lock_guard<std::mutex> lock(Mutex());
  if (Faults().empty()) return false;
  auto it = Faults().find(function);
  if (it == Faults().end() || --it->second.countdown > 0) return false;
  DWORD error = it->second.error;
  Faults().erase(it);
  Fail(error);
  return true;
}

}  // namespace vxplat
