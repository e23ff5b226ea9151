// The small JSON documents of --json: objects keep the order in which their
// members were added, so the output is stable.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vxcli {

class JsonValue {
 public:
  static JsonValue Null() { return JsonValue(Kind::Literal, "null"); }
  static JsonValue Bool(bool value) { return JsonValue(Kind::Literal, value ? "true" : "false"); }
  static JsonValue Number(int64_t value) { return JsonValue(Kind::Literal, std::to_string(value)); }
  static JsonValue Unsigned(uint64_t value) { return JsonValue(Kind::Literal, std::to_string(value)); }
  static JsonValue String(const std::string& utf8) { return JsonValue(Kind::String, utf8); }
  static JsonValue Array() { return JsonValue(Kind::Array, ""); }
  static JsonValue Object() { return JsonValue(Kind::Object, ""); }

  // Arrays: appends an item. Objects: appends a member.
  JsonValue& Push(JsonValue item);
  JsonValue& Set(const std::string& key, JsonValue value);

  // Two spaces of indentation, a line end after the document.
  std::string Serialize() const;

 private:
  enum class Kind { Literal, String, Array, Object };
  JsonValue(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  void Write(std::string& out, int depth) const;

  Kind kind_;
  std::string text_;
  std::vector<std::pair<std::string, JsonValue>> members_;  // arrays leave the keys empty
};

// The JSON string literal of UTF-8 text, quotes included.
std::string JsonQuote(const std::string& utf8);

}  // namespace vxcli
