// Writer: each value class appends its own text; containers lay out their
// children in the compact or the pretty (CR LF, space-indented) layout.
#include <algorithm>
#include <climits>

#include "json/value.h"

namespace QvJson {

namespace {

void AppendAscii(WString& out, const char* ascii) {
  while (*ascii != '\0') out.push_back(static_cast<WCHAR>(*ascii++));
}

void AppendSpaces(WString& out, int32_t count) {
  if (count > 0) out.append(static_cast<size_t>(count), WCHAR(' '));
}

void AppendUnicodeEscape(WString& out, uint16_t unit) {
  static const char kHexDigits[] = "0123456789abcdef";
  AppendAscii(out, "\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(static_cast<WCHAR>(kHexDigits[(unit >> shift) & 0xF]));
}

// Appends `text` as a quoted string, up to its first NUL unit. The slash is
// always escaped; control units and the range 0x7F to 0xFF become \u escapes;
// every unit from 0x0100 up (surrogate halves included) is written as it is.
void AppendQuoted(WString& out, const WString& text) {
  out.push_back(WCHAR('"'));
  for (WCHAR unit : text) {
    uint16_t code = static_cast<uint16_t>(unit);
    if (code == 0) break;
    switch (code) {
      case 0x22:
        AppendAscii(out, "\\\"");
        break;
      case 0x5C:
        AppendAscii(out, "\\\\");
        break;
      case 0x2F:
        AppendAscii(out, "\\/");
        break;
      case 0x08:
        AppendAscii(out, "\\b");
        break;
      case 0x0C:
        AppendAscii(out, "\\f");
        break;
      case 0x0A:
        AppendAscii(out, "\\n");
        break;
      case 0x0D:
        AppendAscii(out, "\\r");
        break;
      case 0x09:
        AppendAscii(out, "\\t");
        break;
      default:
        if (code < 0x20 || (code >= 0x7F && code <= 0xFF)) {
          AppendUnicodeEscape(out, code);
        } else {
          out.push_back(unit);
        }
    }
  }
  out.push_back(WCHAR('"'));
}

// Signed decimal: a minus sign for negatives, no leading zeros.
void AppendDecimal(WString& out, int32_t number) {
  uint32_t magnitude = static_cast<uint32_t>(number);
  if (number < 0) {
    out.push_back(WCHAR('-'));
    magnitude = 0u - magnitude;
  }
  WCHAR digits[10];
  size_t count = 0;
  do {
    digits[count++] = static_cast<WCHAR>('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0);
  while (count > 0) out.push_back(digits[--count]);
}

// The indentation of a child; saturates instead of overflowing.
int32_t ChildIndent(int32_t indent, int32_t step) {
  int64_t sum = static_cast<int64_t>(indent) + step;
  return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

bool IsContainer(const Value& value) { return value.kind == kKindObject || value.kind == kKindArray; }

}  // namespace

int32_t ValueNull::Write(WString& out, int32_t, int32_t, int32_t) const {
  AppendAscii(out, "null");
  return 1;
}

int32_t ValueBool::Write(WString& out, int32_t, int32_t, int32_t) const {
  AppendAscii(out, flag == 1 ? "true" : "false");
  return 1;
}

int32_t ValueLong::Write(WString& out, int32_t, int32_t, int32_t) const {
  AppendDecimal(out, number);
  return 1;
}

int32_t ValueString::Write(WString& out, int32_t, int32_t, int32_t) const {
  AppendQuoted(out, text);
  return 1;
}

int32_t ValueArray::Write(WString& out, int32_t pretty, int32_t indent, int32_t step) const {
  // In the pretty layout an array takes several lines only when it has more
  // than one element or holds a container; otherwise it stays on one line.
  bool several_lines = elements_.size() > 1;
  for (const std::unique_ptr<Value>& element : elements_) several_lines = several_lines || IsContainer(*element);
  bool broken = pretty != 0 && several_lines;
  int32_t child_indent = ChildIndent(indent, step);

  out.push_back(WCHAR('['));
  if (broken) AppendAscii(out, "\r\n");
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (broken) {
      if (i > 0) AppendAscii(out, "\r\n");
      AppendSpaces(out, child_indent);
    }
    elements_[i]->Write(out, pretty, child_indent, step);
    if (i + 1 < elements_.size()) {
      out.push_back(WCHAR(','));
      if (pretty != 0) out.push_back(WCHAR(' '));
    }
  }
  if (broken) {
    AppendAscii(out, "\r\n");
    AppendSpaces(out, indent);
  }
  out.push_back(WCHAR(']'));
  return 1;
}

int32_t ValueObject::Write(WString& out, int32_t pretty, int32_t indent, int32_t step) const {
  // In the pretty layout an object always takes several lines, even empty.
  out.push_back(WCHAR('{'));
  if (pretty != 0) AppendAscii(out, "\r\n");
  int32_t child_indent = ChildIndent(indent, step);
  size_t left = members_.size();
  for (const auto& [key, member] : members_) {
    if (pretty != 0) AppendSpaces(out, child_indent);
    AppendQuoted(out, key);
    AppendAscii(out, pretty != 0 ? " : " : ":");
    member->Write(out, pretty, child_indent, step);
    if (--left > 0) out.push_back(WCHAR(','));
    if (pretty != 0) AppendAscii(out, "\r\n");
  }
  if (pretty != 0) AppendSpaces(out, indent);
  out.push_back(WCHAR('}'));
  return 1;
}

}  // namespace QvJson
