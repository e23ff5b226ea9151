// QvJson value model: a document is a tree of polymorphic values holding
// UTF-16 text, built and read through light handles that create members on
// demand.
//
// Ownership: an object owns its member values, an array owns its elements, a
// document owns its root. Destroying a container destroys everything under it.
// A handle owns nothing: it is two borrowed pointers, valid while the value it
// refers to lives. Replacing a value (Member, SetLong, SetString on a value of
// another kind) destroys the old value, so other handles to it dangle.
//
// Threads: no locks. A tree and the handles into it are used by one thread at a
// time; NullHandle is shared by all threads and never changes.
//
// Memory: lack of memory is std::bad_alloc, which passes through unchanged;
// the library catches nothing.
//
// Depth: writing and destroying recurse once per level. Parsed trees are at
// most kMaxNestingDepth deep; trees built by hand should stay as shallow.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/win32.h"

namespace QvJson {

// Kind numbers of the values. There is no kind 0 and no kind 6.
enum ValueKind : int32_t {
  kKindNull = 1,
  kKindObject = 2,
  kKindBool = 3,
  kKindString = 4,
  kKindLong = 5,
  kKindArray = 7,
};

class Value;
struct Cursor;

// A reference to a value and to the container (object or array) that holds it.
// `container` is none for a document's root; both are none for NullHandle.
// Copying copies the two pointers; destroying does nothing to the tree.
class Handle {
 public:
  constexpr Handle() noexcept = default;
  constexpr Handle(Value* container_value, Value* referenced) noexcept
      : container(container_value), value(referenced) {}
  Handle(const Handle&) = default;
  Handle& operator=(const Handle&) = default;
  virtual ~Handle() = default;

  // The member named `key` (none is the empty key) of the referenced object.
  // A missing member is created as null, so reading through Member inserts. A
  // referenced value that is not an object is first replaced, in its place in
  // its container, by an empty object, and this handle then refers to that
  // object. Yields a copy of NullHandle where no member can be made (no value,
  // or a non-object without container).
  // Called on a value itself (not on a separate handle) that must be replaced,
  // the value is destroyed; only the returned handle is usable afterwards.
  Handle Member(const WCHAR* key);

  // Make the referenced value a long (a string holding a copy of `text`, none
  // storing an empty text), replacing it in its container when it has another
  // kind; this handle then refers to the result. A handle without container
  // (a document's root, NullHandle) is left as it is. The same caution as for
  // Member applies when called on a value itself.
  void SetLong(int32_t number);
  void SetString(const WCHAR* text);

  // The number of a referenced long, else 0.
  int32_t GetLong() const;
  // The text of a referenced string, else none (callers read none as empty).
  // The pointer is valid while the value lives and is not changed.
  const WCHAR* GetString() const;

  Value* container = nullptr;
  Value* value = nullptr;
};

// The shared handle to nothing: both pointers none. Made at load, never changed.
extern const Handle NullHandle;

// Orders keys by their UTF-16 code units taken as unsigned numbers: case
// matters and a prefix sorts before the longer key.
struct OrdinalLess {
  using is_transparent = void;
  bool operator()(std::basic_string_view<WCHAR> left, std::basic_string_view<WCHAR> right) const noexcept;
};

// Common base of the six value classes. A value is also a handle to itself:
// `value` points at the value, `container` at the object or array holding it.
class Value : public Handle {
 public:
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  ~Value() override = default;

  // Reads this value from the cursor: 1 when read and the cursor stands after
  // it, 0 when not (the cursor's error then may hold the first syntax error).
  virtual int32_t Read(Cursor& cursor) = 0;
  // Appends the value's text to `out` (compact when `pretty` is 0; otherwise
  // with CR LF line ends, `indent` spaces before a closing bracket and `step`
  // more spaces per level). Always returns 1.
  virtual int32_t Write(WString& out, int32_t pretty, int32_t indent, int32_t step) const = 0;

  const int32_t kind;

 protected:
  Value(int32_t value_kind, Value* container_value) noexcept : Handle(container_value, this), kind(value_kind) {}
};

class ValueNull final : public Value {
 public:
  explicit ValueNull(Value* container_value) noexcept : Value(kKindNull, container_value) {}
  int32_t Read(Cursor& cursor) override;
  int32_t Write(WString& out, int32_t pretty, int32_t indent, int32_t step) const override;
};

class ValueBool final : public Value {
 public:
  explicit ValueBool(Value* container_value) noexcept : Value(kKindBool, container_value) {}
  int32_t Read(Cursor& cursor) override;
  int32_t Write(WString& out, int32_t pretty, int32_t indent, int32_t step) const override;

  int32_t flag = 0;  // 1 true, 0 false; written as true only when 1
};

class ValueLong final : public Value {
 public:
  explicit ValueLong(Value* container_value) noexcept : Value(kKindLong, container_value) {}
  int32_t Read(Cursor& cursor) override;
  int32_t Write(WString& out, int32_t pretty, int32_t indent, int32_t step) const override;

  int32_t number = 0;
};

class ValueString final : public Value {
 public:
  explicit ValueString(Value* container_value) noexcept : Value(kKindString, container_value) {}
  int32_t Read(Cursor& cursor) override;
  int32_t Write(WString& out, int32_t pretty, int32_t indent, int32_t step) const override;

  WString text;  // written up to its first NUL unit
};

// A JSON array: owned elements in insertion order. When full, the slot array
// grows by five slots, or by half its capacity once that is larger.
class ValueArray final : public Value {
 public:
  using Elements = std::vector<std::unique_ptr<Value>>;
  static constexpr size_t kGrowthStep = 5;

  explicit ValueArray(Value* container_value) noexcept : Value(kKindArray, container_value) {}
  int32_t Read(Cursor& cursor) override;
  int32_t Write(WString& out, int32_t pretty, int32_t indent, int32_t step) const override;

  const Elements& elements() const noexcept { return elements_; }

  // Takes ownership of `element`, makes this array its container, appends it
  // and returns it. `element` must not be none.
  Value* AppendElement(std::unique_ptr<Value> element);

  // `child` itself when it already has `wanted_kind`; else a new value of that
  // kind in the child's slot, the child being destroyed. None when the child is
  // not an element of this array or `wanted_kind` names no kind (the child
  // then stays).
  Value* Retype(Value* child, int32_t wanted_kind);

 private:
  Elements elements_;
};

// A JSON object: one entry per key, visited in OrdinalLess key order (not in
// the order of insertion); each entry owns its value.
class ValueObject final : public Value {
 public:
  using Members = std::map<WString, std::unique_ptr<Value>, OrdinalLess>;

  explicit ValueObject(Value* container_value) noexcept : Value(kKindObject, container_value) {}
  int32_t Read(Cursor& cursor) override;
  int32_t Write(WString& out, int32_t pretty, int32_t indent, int32_t step) const override;

  const Members& members() const noexcept { return members_; }

  // The value stored under `key`, or none.
  Value* FindMember(std::basic_string_view<WCHAR> key) const;
  // Takes ownership of `member`, makes this object its container and stores it
  // under `key`. A value already under that key is destroyed and the new one
  // takes its entry. Returns the stored value. `member` must not be none.
  Value* InsertMember(WString key, std::unique_ptr<Value> member);
  // Same contract as ValueArray::Retype, for the member values.
  Value* Retype(Value* child, int32_t wanted_kind);
  // Destroys every member.
  void Clear() noexcept { members_.clear(); }

 private:
  Members members_;
};

// A new value of `kind` whose container is `container_value`: null, an empty
// object, false, an empty string, 0 or an empty array. None for any number
// that names no kind (0, 6, ...).
std::unique_ptr<Value> CreateValue(int32_t kind, Value* container_value);

}  // namespace QvJson
