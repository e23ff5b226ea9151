// CRefCounted<Interface>: the reference count and the IUnknown operations of
// the database module's objects. A derived class names, in InterfaceFor, the
// identifiers it answers to besides IUnknown.
#pragma once

#include <atomic>

#include "vxbak/wintypes.h"

namespace Orvane {

template <typename Interface>
class CRefCounted : public Interface {
 public:
  CRefCounted() = default;
  CRefCounted(const CRefCounted&) = delete;
  CRefCounted& operator=(const CRefCounted&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !AnswersTo(riid)) return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refCount_; }

  ULONG STDMETHODCALLTYPE Release() override {
    ULONG count = --refCount_;
    if (count == 0) delete this;  // decided on the value the atomic decrement produced
    return count;
  }

 protected:
  virtual ~CRefCounted() = default;  // only Release destroys
  // True for the identifiers besides IUnknown that this object answers to.
  virtual bool AnswersTo(REFIID) const { return false; }

 private:
  std::atomic<ULONG> refCount_{1};  // the creator's reference
};

// Holds one reference and releases it on every path out.
template <typename T>
class CRef {
 public:
  CRef() = default;
  explicit CRef(T* object) : object_(object) {}  // adopts the reference
  ~CRef() { Reset(); }
  CRef(const CRef&) = delete;
  CRef& operator=(const CRef&) = delete;

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  T* Detach() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }
  void Reset(T* object = nullptr) {
    if (object_ != nullptr) object_->Release();
    object_ = object;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace Orvane
