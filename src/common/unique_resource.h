// One RAII holder for every kind of system resource: the traits say what an
// empty value is, which values are live and how to close one. The template
// needs no system header, so the platform layer uses it for its POSIX
// resources as well.
#pragma once

#include <utility>

namespace Orvane {

// Traits provide:
//   using Value = ...;                  the resource's type
//   static Value Empty();               what the holder keeps when it owns nothing
//   static bool Live(Value value);      true when `value` must be closed
//   static void Close(Value value);     closes a live value
template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) : value_(value) {}
  ~UniqueResource() { Reset(); }
  UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;

  bool Valid() const { return Traits::Live(value_); }
  Value Get() const { return value_; }
  // Gives the value up without closing it.
  Value Release() { return std::exchange(value_, Traits::Empty()); }
  // Closes what the holder owns and hands out its slot, for a function that
  // returns the resource through an out-parameter.
  Value* Put() {
    Reset();
    return &value_;
  }
  // Closes what the holder owns and takes `value` instead.
  void Reset(Value value = Traits::Empty()) {
    Value old = std::exchange(value_, value);
    if (Traits::Live(old)) Traits::Close(old);
  }

 private:
  Value value_ = Traits::Empty();
};

}  // namespace Orvane
