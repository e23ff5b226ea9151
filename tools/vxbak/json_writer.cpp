/*
 * Turns a tree of JSON values into indented text. Serialize walks it depth first through Write,
 * which appends to one shared string; string values and member names both pass through JsonQuote.
 */
#include "json_writer.h"

#include <cstdio>

namespace vxcli {

std::string JsonQuote(const std::string& utf8) {
  std::string out = "\"";
  // Read as unsigned, because as a signed char a UTF-8 byte from 0x80 up would be negative and
  // pass for a control character.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

JsonValue& JsonValue::Push(JsonValue item) {
  members_.emplace_back(std::string(), std::move(item));
  return *this;
}

JsonValue& JsonValue::Set(const std::string& key, JsonValue value) {
  // Appends without a search, so setting a key twice writes it twice.
  members_.emplace_back(key, std::move(value));
  return *this;
}

std::string JsonValue::Serialize() const {
  std::string out;
  Write(out, 0);
  return out + "\n";
}

void JsonValue::Write(std::string& out, int depth) const {
  switch (kind_) {
    case Kind::Literal:
      out += text_;
      return;
    case Kind::String:
      out += JsonQuote(text_);
      return;
    case Kind::Array:
    case Kind::Object:
      break;
  }
  bool object = kind_ == Kind::Object;
  if (members_.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  out += object ? "{\n" : "[\n";
  // Members stand one level deeper than their brackets: at depth 0 they get two spaces and the
  // closing bracket none. The opening bracket gets no indentation here, as it follows its key or
  // the indentation its parent wrote.
  std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
  for (size_t i = 0; i < members_.size(); ++i) {
    out += indent;
    if (object) out += JsonQuote(members_[i].first) + ": ";
    members_[i].second.Write(out, depth + 1);
    out += i + 1 < members_.size() ? ",\n" : "\n";
  }
  out += std::string(static_cast<size_t>(depth) * 2, ' ') + (object ? "}" : "]");
}

}  // namespace vxcli
