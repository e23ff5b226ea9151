// ComPtr<T>: one counted reference to a COM-style object, released when the
// holder goes (or is reset), so that no path out of an operation leaks it.
#pragma once

#include "platform/win32.h"

namespace Orvane {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already owns.
  explicit ComPtr(T* owned) : pointer_(owned) {}
  ~ComPtr() { Reset(); }
  ComPtr(ComPtr&& other) noexcept : pointer_(other.Detach()) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  // A second reference to `object` (null: none).
  static ComPtr Share(T* object) {
    if (object != nullptr) object->AddRef();
    return ComPtr(object);
  }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // Releases the reference held and gives the out-argument of a call that
  // hands out a new reference.
  T** Put() {
    Reset();
    return &pointer_;
  }
  void Reset(T* owned = nullptr) {
    T* old = pointer_;
    pointer_ = owned;
    if (old != nullptr) old->Release();
  }
  T* Detach() {
    T* pointer = pointer_;
    pointer_ = nullptr;
    return pointer;
  }

 private:
  T* pointer_ = nullptr;
};

}  // namespace Orvane
