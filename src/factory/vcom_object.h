// VComObject<T>: the reference count and the three IUnknown operations of a
// component class T.
//
// T supplies the table of interfaces it answers to as
//   static void* InterfaceFor(T* self, REFIID riid);
// returning the pointer for riid (IUnknown included) or nullptr. A class with
// several interfaces (the backup store) gets one count for all of them: the
// overriders below serve every base interface's table.
#pragma once

#include <new>

#include "platform/win32.h"

namespace Orvane {

template <typename T>
class VComObject final : public T {
 public:
  template <typename... Args>
  explicit VComObject(Args&&... args) : T(static_cast<Args&&>(args)...) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_INVALIDARG;
    void* pointer = T::InterfaceFor(this, riid);
    *ppv = pointer;
    if (pointer == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }

  ULONG STDMETHODCALLTYPE Release() override {
    LONG count = InterlockedDecrement(&refCount_);
    if (count == 0) delete this;  // decided on the value the atomic decrement produced
    return static_cast<ULONG>(count);
  }

 private:
  ~VComObject() = default;  // only Release destroys

  volatile LONG refCount_ = 0;
};

}  // namespace Orvane
