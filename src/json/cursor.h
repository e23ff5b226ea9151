// QvJson reader state: the parse error record, its codes, and the cursor that
// every value's Read advances through the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/win32.h"

namespace QvJson {

class Value;

// Parse error codes. There is no code 2.
enum ParseErrorCode : int32_t {
  kErrorNone = 0,
  kErrorExpectedObject = 1,      // not "{", or "{" as the last character
  kErrorExpectedString = 3,      // not a quotation mark, or one as the last character
  kErrorUnterminatedString = 4,  // the text ends inside a string
  kErrorMinusAtEnd = 5,          // a minus sign is the last character
  kErrorExpectedColon = 6,       // not ":" after a key, or ":" as the last character
  kErrorExpectedSeparator = 7,   // neither "," nor the closing bracket after an element
  kErrorBadEscape = 8,           // unknown escape, a \u escape giving 0 or cut short by the end
  kErrorExpectedValue = 9,       // nothing that starts a value, or a misspelt literal
  kErrorExpectedArray = 10,      // not "[", or "[" as the last character
  kErrorNestingTooDeep = 11,     // an object or array below kMaxNestingDepth levels
};

// Objects and arrays nest at most this deep, the top object being level 1, so
// that hostile text cannot exhaust the stack of the recursive reader.
constexpr int32_t kMaxNestingDepth = 512;

// The first error of a parse. `line` and `column` are 1-based; both are -1
// while no error is recorded.
struct Error {
  int32_t code = kErrorNone;
  int32_t line = -1;
  int32_t column = -1;

  bool IsRecorded() const noexcept { return column != -1; }
};

// Parse state shared by all Read calls of one parse. `text` must hold at least
// `pos + remaining` code units and stay alive for the parse; the cursor never
// looks at a unit at or beyond the end.
struct Cursor {
  Cursor(const WCHAR* whole_text, size_t length) noexcept : text(whole_text), remaining(length) {}

  const WCHAR* text;
  size_t pos = 0;     // next code unit to look at
  size_t remaining;   // code units from pos to the end
  Error error;        // first error of this parse
  int32_t depth = 0;  // objects and arrays currently open

  bool AtEnd() const noexcept { return remaining == 0; }
  // The current code unit, or 0 at the end of the text.
  WCHAR Current() const noexcept { return remaining == 0 ? WCHAR(0) : text[pos]; }
  // The unit `ahead` places after the current one, or 0 at or past the end.
  WCHAR Peek(size_t ahead) const noexcept { return ahead < remaining ? text[pos + ahead] : WCHAR(0); }
  void Consume(size_t count = 1) noexcept {
    pos += count;
    remaining -= count;
  }
  void SkipWhitespace() noexcept;
  // Records `code` at `position` (line and column worked out from the text)
  // unless an error is recorded already; the first error stands.
  void Record(int32_t code, size_t position) noexcept;
  void Record(int32_t code) noexcept { Record(code, pos); }
};

// Reads one array element or member value: skips whitespace, creates the value
// that the current character starts (with `container` as its container) and
// lets it read itself. None when no value starts here or its Read failed.
std::unique_ptr<Value> ReadValue(Cursor& cursor, Value* container);

}  // namespace QvJson
