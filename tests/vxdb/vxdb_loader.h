// Loads the shipped vxdb.dll from the test program's folder and reaches its
// factory, as the index does.
#pragma once

#include "support/module_beside.h"
#include "vxdb/vxdb.h"

namespace vxtest {

class VxdbModule {
 public:
  bool Loaded() const { return module_.entry() != nullptr; }
  HRESULT Create(const IID* riid, void** object) const { return module_.entry()(riid, object, 1); }

 private:
  ModuleBeside<PFN_QVDbCreateObject> module_{TEXT("vxdb.dll"), "QVDbCreateObject"};
};

}  // namespace vxtest
