// Loads the shipped vxbak.dll (beside the test program) and reaches its
// factory exactly as a host does.
#pragma once

#include "support/module_beside.h"
#include "vxbak/vxbak.h"

namespace vxtest {

class ModuleUnderTest {
 public:
  bool Loaded() const { return module_.entry() != nullptr; }
  HRESULT Create(REFIID riid, void** ppv, DWORD reserved = 0) const { return module_.entry()(riid, ppv, reserved); }

 private:
  ModuleBeside<PFN_QVBakCreateObject> module_{TEXT("vxbak.dll"), "QVBakCreateObject"};
};

}  // namespace vxtest
