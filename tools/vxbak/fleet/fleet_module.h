// What the fleet commands need of the loaded vxbak.dll: new objects from its
// factory, and the freeing of the BSTRs it hands out (which only the module
// that allocated them may free). The host implements it over its own loader.
#pragma once

#include "common/com_ptr.h"
#include "vxbak/vxbak.h"

namespace vxfleet {

class IFleetModule {
 public:
  virtual ~IFleetModule() = default;
  virtual HRESULT Create(REFIID riid, void** object) const = 0;
  virtual void FreeString(BSTR text) const = 0;

  // A new object of the module into `holder` (what it held is released).
  template <typename T>
  HRESULT CreateInto(REFIID riid, Orvane::ComPtr<T>& holder) const {
    return Create(riid, reinterpret_cast<void**>(holder.Put()));
  }
};

}  // namespace vxfleet
