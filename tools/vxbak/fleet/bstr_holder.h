// A BSTR that the module handed out, freed through the module on every path
// (objects are held by Orvane::ComPtr of common/com_ptr.h).
#pragma once

#include "fleet_module.h"
#include "vxbak/vxbak.h"

namespace vxfleet {

// A BSTR from the module, freed through the module on every path.
class CBstr {
 public:
  explicit CBstr(const IFleetModule& module) : module_(module) {}
  ~CBstr() { Reset(); }
  CBstr(const CBstr&) = delete;
  CBstr& operator=(const CBstr&) = delete;
  BSTR* Out() {
    Reset();
    return &text_;
  }
  BSTR Get() const { return text_; }

 private:
  void Reset() {
    if (text_ != nullptr) module_.FreeString(text_);
    text_ = nullptr;
  }
  const IFleetModule& module_;
  BSTR text_ = nullptr;
};

}  // namespace vxfleet
