// Holds one reference on a COM-style object and releases it on every path.
#pragma once

#include "fleet_module.h"
#include "vxbak/vxbak.h"

namespace vxfleet {

template <typename T>
class CComHolder {
 public:
  CComHolder() = default;
  ~CComHolder() { Reset(); }
  CComHolder(const CComHolder&) = delete;
  CComHolder& operator=(const CComHolder&) = delete;

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For an out-argument of a factory: releases what is held first.
  void** Out() {
    Reset();
    return reinterpret_cast<void**>(&object_);
  }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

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
