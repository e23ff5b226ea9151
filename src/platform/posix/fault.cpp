#include "platform/fault.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace vxplat {

namespace {

struct Fault {
  std::string function;
  DWORD error;
  int callsLeft;  // the call that brings this to 0 fails
};

constinit std::mutex g_faultsLock;
constinit std::vector<Fault> g_faults;
// Lets ShouldFail skip the lock entirely while no fault is pending. All of
// these are constant-initialised, so calls made while other files are being
// statically initialised (the debug log reads its setting at load) find them ready.
constinit std::atomic<int> g_pendingFaults{0};

}  // namespace

bool FaultsAvailable() { return true; }

void FailNext(const char* function, DWORD error, int nth) {
  if (function == nullptr || nth < 1) return;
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
  if (g_pendingFaults.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> lock(g_faultsLock);
  bool fail = false;
  DWORD error = 0;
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
  if (fail) SetLastError(error);
  return fail;
}

}  // namespace vxplat
