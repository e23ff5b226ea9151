// Handle operations, value creation and the containers' own operations.
#include "json/value.h"

#include <algorithm>

namespace QvJson {

constinit const Handle NullHandle{};

namespace {

// Replaces `child` of `container` by a value of `wanted_kind`, through the
// container's own Retype. None when the container is neither an object nor an
// array (no such tree arises) or the child is not found there.
Value* RetypeInContainer(Value* container, Value* child, int32_t wanted_kind) {
  switch (container->kind) {
    case kKindObject:
      return static_cast<ValueObject*>(container)->Retype(child, wanted_kind);
    case kKindArray:
      return static_cast<ValueArray*>(container)->Retype(child, wanted_kind);
    default:
      return nullptr;
  }
}

// Retype for either container: `slotOf` gives the owning pointer of one of
// `slots`. The slot that holds `child` gets a fresh value of the wanted kind
// (its entry, and an object member's key, stay); `child` itself when it has
// that kind already; none when no slot holds it or the kind is unknown.
template <typename Slots, typename SlotOf>
Value* RetypeSlot(Slots& slots, SlotOf slotOf, Value* container, Value* child, int32_t wanted_kind) {
  if (child != nullptr && child->kind == wanted_kind) return child;
  for (auto& entry : slots) {
    std::unique_ptr<Value>& slot = slotOf(entry);
    if (slot.get() != child) continue;
    std::unique_ptr<Value> fresh = CreateValue(wanted_kind, container);
    if (fresh == nullptr) return nullptr;
    slot = std::move(fresh);  // destroys the old value
    return slot.get();
  }
  return nullptr;
}

std::basic_string_view<WCHAR> ViewOf(const WCHAR* text) {
  return text == nullptr ? std::basic_string_view<WCHAR>() : std::basic_string_view<WCHAR>(text);
}

}  // namespace

bool OrdinalLess::operator()(std::basic_string_view<WCHAR> left, std::basic_string_view<WCHAR> right) const noexcept {
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), [](WCHAR a, WCHAR b) {
    return static_cast<uint16_t>(a) < static_cast<uint16_t>(b);
  });
}

std::unique_ptr<Value> CreateValue(int32_t kind, Value* container_value) {
  switch (kind) {
    case kKindNull:
      return std::make_unique<ValueNull>(container_value);
    case kKindObject:
      return std::make_unique<ValueObject>(container_value);
    case kKindBool:
      return std::make_unique<ValueBool>(container_value);
    case kKindString:
      return std::make_unique<ValueString>(container_value);
    case kKindLong:
      return std::make_unique<ValueLong>(container_value);
    case kKindArray:
      return std::make_unique<ValueArray>(container_value);
    default:
      return nullptr;
  }
}

Handle Handle::Member(const WCHAR* key) {
  if (value == nullptr) return NullHandle;
  Value* object = value;
  if (object->kind != kKindObject) {
    if (container == nullptr) return NullHandle;
    // When this handle is the value being replaced, Retype destroys it: keep
    // what is needed in locals and write nothing to this object afterwards.
    bool self_is_value = (value == this);
    object = RetypeInContainer(container, value, kKindObject);
    if (!self_is_value) value = object;
    if (object == nullptr) return NullHandle;
  }
  ValueObject* members = static_cast<ValueObject*>(object);
  std::basic_string_view<WCHAR> name = ViewOf(key);
  if (Value* found = members->FindMember(name)) return Handle(members, found);
  Value* created = members->InsertMember(WString(name), std::make_unique<ValueNull>(members));
  return Handle(members, created);
}

void Handle::SetLong(int32_t number) {
  if (container == nullptr || value == nullptr) return;
  bool self_is_value = (value == this);  // see Member
  Value* result = RetypeInContainer(container, value, kKindLong);
  if (result != nullptr) static_cast<ValueLong*>(result)->number = number;
  if (!self_is_value) value = result;
}

void Handle::SetString(const WCHAR* text) {
  if (container == nullptr || value == nullptr) return;
  // Copy first: `text` may be the current string's own buffer.
  WString copy(ViewOf(text));
  bool self_is_value = (value == this);
  Value* result = RetypeInContainer(container, value, kKindString);
  if (result != nullptr) static_cast<ValueString*>(result)->text = std::move(copy);
  if (!self_is_value) value = result;
}

int32_t Handle::GetLong() const {
  if (value == nullptr || value->kind != kKindLong) return 0;
  return static_cast<const ValueLong*>(value)->number;
}

const WCHAR* Handle::GetString() const {
  if (value == nullptr || value->kind != kKindString) return nullptr;
  return static_cast<const ValueString*>(value)->text.c_str();
}

Value* ValueArray::AppendElement(std::unique_ptr<Value> element) {
  if (elements_.size() == elements_.capacity()) {
    // Five slots at a time while the array is small; past that by half the
    // capacity, so that a long array read from outside text costs linear time
    // instead of one copy of all slots per five elements.
    size_t capacity = elements_.capacity();
    elements_.reserve(capacity + std::max(kGrowthStep, capacity / 2));
  }
  element->container = this;
  elements_.push_back(std::move(element));
  return elements_.back().get();
}

Value* ValueArray::Retype(Value* child, int32_t wanted_kind) {
  return RetypeSlot(
      elements_, [](std::unique_ptr<Value>& slot) -> std::unique_ptr<Value>& { return slot; }, this, child,
      wanted_kind);
}

Value* ValueObject::FindMember(std::basic_string_view<WCHAR> key) const {
  auto entry = members_.find(key);
  return entry == members_.end() ? nullptr : entry->second.get();
}

Value* ValueObject::InsertMember(WString key, std::unique_ptr<Value> member) {
  member->container = this;
  auto entry = members_.insert_or_assign(std::move(key), std::move(member)).first;
  return entry->second.get();
}

Value* ValueObject::Retype(Value* child, int32_t wanted_kind) {
  return RetypeSlot(
      members_, [](auto& member) -> std::unique_ptr<Value>& { return member.second; }, this, child, wanted_kind);
}

}  // namespace QvJson
