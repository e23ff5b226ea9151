// Holds one reference on a COM-style object and releases it on every path.
#pragma once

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

// A BSTR freed on every path.
class CBstr {
 public:
  CBstr() = default;
  ~CBstr() { SysFreeString(text_); }
  CBstr(const CBstr&) = delete;
  CBstr& operator=(const CBstr&) = delete;
  BSTR* Out() {
    SysFreeString(text_);
    text_ = nullptr;
    return &text_;
  }
  BSTR Get() const { return text_; }

 private:
  BSTR text_ = nullptr;
};

}  // namespace vxfleet
