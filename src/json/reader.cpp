// Recursive-descent reader: each value class reads itself from the cursor; a
// container reads its own brackets and separators and dispatches its children.
#include <algorithm>
#include <climits>

#include "json/cursor.h"
#include "json/value.h"

namespace QvJson {

namespace {

bool IsWhitespace(WCHAR unit) { return unit == 0x09 || unit == 0x0A || unit == 0x0D || unit == 0x20; }

// Compares the literal with the units at the cursor without consuming; only
// the literal's own units are looked at.
bool MatchLiteral(const Cursor& cursor, std::basic_string_view<WCHAR> literal) {
  if (cursor.remaining < literal.size()) return false;
  return std::equal(literal.begin(), literal.end(), cursor.text + cursor.pos);
}

// 0..15 for a hexadecimal digit, -1 otherwise.
int HexDigit(WCHAR unit) {
  if (unit >= '0' && unit <= '9') return unit - '0';
  if (unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
  if (unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
  return -1;
}

// The unit that the escape letter `letter` stands for; 0 for no escape. A \u
// escape reads the four units after the u; when fewer are left before the end
// of the text, or one is not a hexadecimal digit, the result is 0 too.
WCHAR DecodeEscape(const Cursor& cursor, WCHAR letter) {
  switch (letter) {
    case '"':
      return 0x22;
    case '\\':
      return 0x5C;
    case '/':
      return 0x2F;
    case 'b':
      return 0x08;
    case 'f':
      return 0x0C;
    case 'n':
      return 0x0A;
    case 'r':
      return 0x0D;
    case 't':
      return 0x09;
    case 'u': {
      // The cursor stands on the backslash: the digits are units 2 to 5.
      if (cursor.remaining < 6) return 0;
      uint16_t decoded = 0;
      for (size_t i = 2; i < 6; ++i) {
        int digit = HexDigit(cursor.Peek(i));
        if (digit < 0) return 0;
        decoded = static_cast<uint16_t>((decoded << 4) | digit);
      }
      return static_cast<WCHAR>(decoded);
    }
    default:
      return 0;
  }
}

// Reads a quoted string (a string value or a key) into `out`.
bool ReadQuoted(Cursor& cursor, WString& out) {
  cursor.SkipWhitespace();
  if (cursor.remaining <= 1 || cursor.Current() != '"') {
    cursor.Record(kErrorExpectedString);
    return false;
  }
  cursor.Consume();
  out.clear();
  while (!cursor.AtEnd() && cursor.Current() != '"') {
    WCHAR unit = cursor.Current();
    if (unit != '\\') {
      // Control characters and raw line breaks are kept as they are.
      out.push_back(unit);
      cursor.Consume();
      continue;
    }
    WCHAR letter = cursor.Peek(1);
    WCHAR decoded = DecodeEscape(cursor, letter);
    if (decoded == 0) {
      cursor.Record(kErrorBadEscape, cursor.pos + 1);
      return false;
    }
    out.push_back(decoded);
    cursor.Consume(letter == 'u' ? 6 : 2);
  }
  if (cursor.AtEnd()) {
    cursor.Record(kErrorUnterminatedString);
    return false;
  }
  cursor.Consume();
  return true;
}

// Counts an open object or array for the nesting limit while it is read.
class NestingLevel {
 public:
  explicit NestingLevel(Cursor& cursor) : cursor_(cursor) { ++cursor_.depth; }
  ~NestingLevel() { --cursor_.depth; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;

 private:
  Cursor& cursor_;
};

enum class Opening { Failed, Empty, Entries };

// The opening an array and an object share: `open` after any whitespace,
// within the nesting limit, then either `close` at once (an empty container,
// consumed) or the first entry to read.
Opening OpenContainer(Cursor& cursor, WCHAR open, WCHAR close, int32_t notFoundError) {
  cursor.SkipWhitespace();
  if (cursor.remaining <= 1 || cursor.Current() != open) {
    cursor.Record(notFoundError);
    return Opening::Failed;
  }
  if (cursor.depth >= kMaxNestingDepth) {
    cursor.Record(kErrorNestingTooDeep);
    return Opening::Failed;
  }
  cursor.Consume();
  cursor.SkipWhitespace();
  if (cursor.Current() != close) return Opening::Entries;
  cursor.Consume();
  return Opening::Empty;
}

enum class AfterEntry { Failed, Closed, More };

// What follows an entry: `close` (consumed), a separator (consumed) or an error.
AfterEntry ReadAfterEntry(Cursor& cursor, WCHAR close) {
  cursor.SkipWhitespace();
  if (cursor.Current() == close) {
    cursor.Consume();
    return AfterEntry::Closed;
  }
  if (cursor.Current() != ',') {
    cursor.Record(kErrorExpectedSeparator);
    return AfterEntry::Failed;
  }
  cursor.Consume();
  return AfterEntry::More;
}

}  // namespace

void Cursor::SkipWhitespace() noexcept {
  while (!AtEnd() && IsWhitespace(Current())) Consume();
}

void Cursor::Record(int32_t code, size_t position) noexcept {
  if (error.IsRecorded()) return;
  // The line counts the line feeds before the position; the column counts from
  // the unit after the last of them. A carriage return is an ordinary unit.
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < position; ++i) {
    if (text[i] == 0x0A) {
      ++line;
      line_start = i + 1;
    }
  }
  size_t column = position - line_start + 1;
  error.code = code;
  error.line = static_cast<int32_t>(std::min<size_t>(line, INT32_MAX));
  error.column = static_cast<int32_t>(std::min<size_t>(column, INT32_MAX));
}

std::unique_ptr<Value> ReadValue(Cursor& cursor, Value* container) {
  cursor.SkipWhitespace();
  int32_t kind = 0;
  switch (cursor.Current()) {
    case '"':
      kind = kKindString;
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      kind = kKindLong;
      break;
    case '[':
      kind = kKindArray;
      break;
    case 'f':
    case 't':
      kind = kKindBool;
      break;
    case 'n':
      kind = kKindNull;
      break;
    case '{':
      kind = kKindObject;
      break;
    default:
      return nullptr;
  }
  std::unique_ptr<Value> value = CreateValue(kind, container);
  if (value->Read(cursor) == 0) return nullptr;
  return value;
}

int32_t ValueNull::Read(Cursor& cursor) {
  if (!MatchLiteral(cursor, TEXT("null"))) return 0;
  cursor.Consume(4);
  return 1;
}

int32_t ValueBool::Read(Cursor& cursor) {
  if (MatchLiteral(cursor, TEXT("true"))) {
    flag = 1;
    cursor.Consume(4);
    return 1;
  }
  if (MatchLiteral(cursor, TEXT("false"))) {
    flag = 0;
    cursor.Consume(5);
    return 1;
  }
  return 0;
}

int32_t ValueLong::Read(Cursor& cursor) {
  // Accumulate without sign in 32 bits, so that overflow wraps around.
  uint32_t magnitude = 0;
  bool negative = false;
  if (cursor.Current() == '-') {
    negative = true;
    cursor.Consume();
    if (cursor.AtEnd()) {
      cursor.Record(kErrorMinusAtEnd);
      return 0;
    }
  }
  while (!cursor.AtEnd() && cursor.Current() >= '0' && cursor.Current() <= '9') {
    magnitude = magnitude * 10u + static_cast<uint32_t>(cursor.Current() - '0');
    cursor.Consume();
  }
  if (negative) magnitude = 0u - magnitude;
  number = static_cast<int32_t>(magnitude);
  return 1;
}

int32_t ValueString::Read(Cursor& cursor) { return ReadQuoted(cursor, text) ? 1 : 0; }

int32_t ValueArray::Read(Cursor& cursor) {
  Opening opening = OpenContainer(cursor, '[', ']', kErrorExpectedArray);
  if (opening != Opening::Entries) return opening == Opening::Empty ? 1 : 0;
  NestingLevel level(cursor);
  for (;;) {
    std::unique_ptr<Value> element = ReadValue(cursor, this);
    bool read = element != nullptr;
    if (read) AppendElement(std::move(element));
    if (cursor.error.IsRecorded()) return 0;
    if (!read) {
      cursor.Record(kErrorExpectedValue);
      return 0;
    }
    AfterEntry next = ReadAfterEntry(cursor, ']');
    if (next != AfterEntry::More) return next == AfterEntry::Closed ? 1 : 0;
  }
}

int32_t ValueObject::Read(Cursor& cursor) {
  Opening opening = OpenContainer(cursor, '{', '}', kErrorExpectedObject);
  if (opening != Opening::Entries) return opening == Opening::Empty ? 1 : 0;
  NestingLevel level(cursor);
  for (;;) {
    WString key;
    if (!ReadQuoted(cursor, key)) return 0;
    cursor.SkipWhitespace();
    if (cursor.remaining <= 1 || cursor.Current() != ':') {
      cursor.Record(kErrorExpectedColon);
      return 0;
    }
    cursor.Consume();
    std::unique_ptr<Value> member = ReadValue(cursor, this);
    bool read = member != nullptr;
    // A repeated key: the later value takes the entry, the earlier one goes.
    if (read) InsertMember(std::move(key), std::move(member));
    if (cursor.error.IsRecorded()) return 0;
    if (!read) {
      cursor.Record(kErrorExpectedValue);
      return 0;
    }
    AfterEntry next = ReadAfterEntry(cursor, '}');
    if (next != AfterEntry::More) return next == AfterEntry::Closed ? 1 : 0;
  }
}

}  // namespace QvJson
