#include "platform/fault.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fault_seams.h"
#include "platform/posix/system_calls.h"

namespace vxplat {

namespace {

struct Fault {
  std::string function;
  DWORD error;
  int callsLeft;  // the call that brings this to 0 fails
};

constinit std::mutex g_faultsLock;
constinit std::vector<Fault> g_faults;
// Lets a seam skip the lock entirely while no fault is pending. All of these
// are constant-initialised, so calls made while other files are being
// statically initialised (the debug log reads its setting at load) find them ready.
constinit std::atomic<int> g_pendingFaults{0};

// True when this call of `function` must fail; `error` is the fault's number.
bool TakeFault(const char* function, DWORD& error) {
  if (g_pendingFaults.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(g_faultsLock);
  bool fail = false;
  for (auto it = g_faults.begin(); it != g_faults.end();) {
    if (it->function == function && --it->callsLeft == 0) {
      if (!fail) {
        fail = true;
        error = it->error;
        it = g_faults.erase(it);
        continue;
      }
      it->callsLeft = 1;  // a second fault due on the same call waits for the next one
    }
    ++it;
  }
  g_pendingFaults.store(static_cast<int>(g_faults.size()));
  return fail;
}

}  // namespace

bool FaultsAvailable() { return true; }

void FailNext(const char* function, DWORD error, int nth) {
  if (function == nullptr || !IsFaultSeam(function)) {
    throw std::invalid_argument(std::string("no fault seam is named ") + (function ? function : "(null)"));
  }
  if (nth < 1) throw std::invalid_argument("a fault is due on a call from now: nth must be 1 or more");
  std::lock_guard<std::mutex> lock(g_faultsLock);
  g_faults.push_back(Fault{function, error, nth});
  g_pendingFaults.store(static_cast<int>(g_faults.size()));
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(g_faultsLock);
  g_faults.clear();
  g_pendingFaults.store(0);
}

bool ShouldFail(const char* function) {
  DWORD error = 0;
  if (!TakeFault(function, error)) return false;
  SetLastError(error);
  return true;
}

bool ShouldFailCall(const char* call) {
  DWORD error = 0;
  if (!TakeFault(call, error)) return false;
  errno = static_cast<int>(error);
  return true;
}

}  // namespace vxplat
