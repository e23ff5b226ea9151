// The Microsoft C runtime's wide printf family on UTF-16 text. The format is
// walked here; numbers go to the narrow snprintf, strings and characters are
// copied (narrow ones converted from UTF-8).
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/fault.h"
#include "platform/posix/utf.h"

namespace {

// Each call walks its format once and builds the whole result in a growing string; the public
// functions then copy that string into the caller's buffer or just report its length. Every
// conversion is parsed into a fresh Field, in the fixed order flags, width, precision, length
// prefix, type, and the type decides which argument is read and which helper appends it. The
// buffer is written only after all formatting succeeded, so a bad format leaves it untouched. The
// variadic functions just start an argument list and hand it to their va_list counterparts.
enum class Size { Default, Short, Char, Long, LongLong, Pointer, LongDouble };

// A width or precision of -1 means none was given, which must stay distinct from 0: "%.0s" prints
// nothing, "%s" the whole text.
struct Field {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  int width = -1;
  int precision = -1;
  Size size = Size::Default;
  bool wideSize = false;  // 'l' or 'w': %S and %C take wide text
  WCHAR type = 0;
};

// Appends `text` padded to the field's width (zeros when the '0' flag is given
// and the text is not left-justified, as the Windows runtime does).
void AppendPadded(std::u16string& out, const char16_t* text, size_t length, const Field& field) {
  size_t width = field.width > 0 ? static_cast<size_t>(field.width) : 0;
  // A width shorter than the text adds nothing and never cuts it; "ab" in width 5 gets 3 units of
  // padding.
  size_t padding = width > length ? width - length : 0;
  if (!field.left) out.append(padding, field.zero ? u'0' : u' ');
  out.append(text, length);
  if (field.left) out.append(padding, u' ');
}

// The narrow format "%<flags><width>.<precision><length><conversion>".
std::string NarrowFormat(const Field& field, const char* length, char conversion) {
  // The length comes from the caller, not from field.size, because integers were already widened:
  // "%-8.3hd" becomes "%-8.3lld".
  std::string f = "%";
  if (field.left) f += '-';
  if (field.plus) f += '+';
  if (field.space) f += ' ';
  if (field.alternate) f += '#';
  if (field.zero) f += '0';
  if (field.width >= 0) f += std::to_string(field.width);
  if (field.precision >= 0) {
    f += '.';
    f += std::to_string(field.precision);
  }
  f += length;
  f += conversion;
  return f;
}

// Value must be exactly the type that the length and conversion in `format` call for, such as long
// long for "ll", since snprintf cannot check it.
template <typename Value>
bool AppendNumber(std::u16string& out, const std::string& format, Value value) {
  char small[128];
  int n = std::snprintf(small, sizeof small, format.c_str(), value);
  if (n < 0) return false;
  std::string text;
  // snprintf returns the full length even when it had to cut the text. A length of 128 already
  // needs the second pass, because the terminator takes one place of the buffer.
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    // One extra char for the terminator snprintf writes; the last resize drops it again.
    text.resize(static_cast<size_t>(n) + 1);
    std::snprintf(text.data(), text.size(), format.c_str(), value);
    text.resize(static_cast<size_t>(n));
  }
  for (char c : text) out.push_back(static_cast<unsigned char>(c));  // digits, signs, "inf": ASCII
  return true;
}

// Leaves `p` on the first unit that is not a digit. Without digits the result is 0, so "%.f" means
// precision 0.
int ParseNumber(const WCHAR*& p) {
  long long value = 0;
  while (*p >= u'0' && *p <= u'9') {
    value = value * 10 + (*p - u'0');
    // Clamping after every digit keeps the next multiplication within long long, however many
    // digits follow.
    if (value > INT_MAX) value = INT_MAX;
    ++p;
  }
  return static_cast<int>(value);
}

// Formats `format` into `out`; false for a bad format. Every argument is read
// in this one function, so that a copied va_list can be passed by value.
bool Format(std::u16string& out, const WCHAR* format, va_list args) {
  // The loop's own step moves past the conversion character, so each successful case must leave
  // `p` on it.
  for (const WCHAR* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out.push_back(*p);
      continue;
    }
    ++p;
    if (*p == u'%') {
      out.push_back(u'%');
      continue;
    }
    Field field;
    // Flags may come in any order and repeat. A leading 0 is taken here, before the width: "%08d"
    // gives the zero flag and width 8.
    for (;; ++p) {
      if (*p == u'-')
        field.left = true;
      else if (*p == u'+')
        field.plus = true;
      else if (*p == u' ')
        field.space = true;
      else if (*p == u'#')
        field.alternate = true;
      else if (*p == u'0')
        field.zero = true;
      else
        break;
    }
    if (*p == u'*') {
      field.width = va_arg(args, int);
      // A negative width argument means left-justified: -8 becomes the left flag and width 8.
      // INT_MIN has no positive counterpart in int, so it becomes INT_MAX.
      if (field.width < 0) {
        field.left = true;
        field.width = field.width == INT_MIN ? INT_MAX : -field.width;
      }
      ++p;
    } else {
      if (*p >= u'0' && *p <= u'9') field.width = ParseNumber(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        field.precision = va_arg(args, int);
        if (field.precision < 0) field.precision = -1;
        ++p;
      } else {
        field.precision = ParseNumber(p);
      }
    }
    // Length prefixes, with the Windows sizes: 'l' is 32 bits.
    if (*p == u'h') {
      // The comma expression steps over the first 'h' of "hh", the increment below over the
      // second.
      field.size = p[1] == u'h' ? (++p, Size::Char) : Size::Short;
      ++p;
    } else if (*p == u'l') {
      field.wideSize = true;
      field.size = p[1] == u'l' ? (++p, Size::LongLong) : Size::Long;
      ++p;
    } else if (*p == u'w') {
      field.wideSize = true;
      ++p;
    } else if (*p == u'L') {
      field.size = Size::LongDouble;
      ++p;
    } else if (*p == u'I') {
      // The second look-ahead happens only when the first matched, so neither reads past the
      // terminator. A bare 'I' means pointer size.
      if (p[1] == u'6' && p[2] == u'4') {
        field.size = Size::LongLong, p += 3;
      } else if (p[1] == u'3' && p[2] == u'2') {
        field.size = Size::Long, p += 3;
      } else {
        field.size = Size::Pointer, ++p;
      }
    } else if (*p == u'z' || *p == u't') {
      field.size = Size::Pointer;
      ++p;
    } else if (*p == u'j') {
      field.size = Size::LongLong;
      ++p;
    }
    field.type = *p;
    switch (field.type) {
      case u'd':
      case u'i': {
        // Variadic arguments narrower than int arrive as int, so short and char are read as int
        // and then cut: 65537 under "%hd" prints 1. Long falls to the int branch, because a POSIX
        // long may be 64 bits wide.
        long long v;
        if (field.size == Size::LongLong)
          v = va_arg(args, long long);
        else if (field.size == Size::Pointer)
          v = va_arg(args, intptr_t);
        else if (field.size == Size::Short)
          v = static_cast<short>(va_arg(args, int));
        else if (field.size == Size::Char)
          v = static_cast<signed char>(va_arg(args, int));
        else if (field.size == Size::LongDouble)
          return false;
        else
          v = va_arg(args, int);
        if (!AppendNumber(out, NarrowFormat(field, "ll", 'd'), v)) return false;
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        // The casts to unsigned types keep the sign from spreading into the upper bits: -1 prints
        // as 255 under "%hhu".
        unsigned long long v;
        if (field.size == Size::LongLong)
          v = va_arg(args, unsigned long long);
        else if (field.size == Size::Pointer)
          v = va_arg(args, uintptr_t);
        else if (field.size == Size::Short)
          v = static_cast<unsigned short>(va_arg(args, int));
        else if (field.size == Size::Char)
          v = static_cast<unsigned char>(va_arg(args, int));
        else if (field.size == Size::LongDouble)
          return false;
        else
          v = va_arg(args, unsigned int);
        if (!AppendNumber(out, NarrowFormat(field, "ll", static_cast<char>(field.type)), v)) return false;
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        char conversion = static_cast<char>(field.type);
        // A float arrives promoted to double, so only 'L' changes what is read.
        bool ok = field.size == Size::LongDouble
                      ? AppendNumber(out, NarrowFormat(field, "L", conversion), va_arg(args, long double))
                      : AppendNumber(out, NarrowFormat(field, "", conversion), va_arg(args, double));
        if (!ok) return false;
        break;
      }
      case u'p': {
        auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        // Two digits for each byte and the terminator; with 8-byte pointers 0x1234 prints as
        // 0000000000001234, without a prefix.
        char digits[2 * sizeof(void*) + 1];
        std::snprintf(digits, sizeof digits, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                      static_cast<unsigned long long>(v));
        std::u16string text(digits, digits + std::strlen(digits));
        Field padding = field;
        // The digits already carry their zeros, so any wider field is filled with spaces.
        padding.zero = false;
        AppendPadded(out, text.data(), text.size(), padding);
        break;
      }
      case u'c':
      case u'C': {
        // Plain %c takes a wide character and plain %C a narrow one; 'h' forces narrow, 'l' or 'w'
        // makes %C wide.
        bool narrow = field.size == Size::Short || (field.type == u'C' && !field.wideSize);
        int v = va_arg(args, int);
        char16_t c;
        if (narrow) {
          // The byte is converted on its own, so one outside ASCII is no complete UTF-8 sequence
          // and becomes U+FFFD.
          std::u16string converted = vxplat::FromUtf8(std::string(1, static_cast<char>(v)));
          c = converted.empty() ? u'\0' : converted[0];
        } else {
          c = static_cast<char16_t>(v);
        }
        AppendPadded(out, &c, 1, field);
        break;
      }
      case u's':
      case u'S': {
        bool narrow = field.size == Size::Short || (field.type == u'S' && !field.wideSize);
        size_t limit = field.precision >= 0 ? static_cast<size_t>(field.precision) : SIZE_MAX;
        if (narrow) {
          const char* s = va_arg(args, const char*);
          if (s == nullptr) s = "(null)";
          // strnlen stops at the precision, so text given with one needs no terminator within that
          // many bytes.
          std::u16string text = vxplat::FromUtf8(std::string(s, strnlen(s, limit)));
          AppendPadded(out, text.data(), std::min(text.size(), limit), field);
        } else {
          const char16_t* s = va_arg(args, const char16_t*);
          if (s == nullptr) s = u"(null)";
          // The limit is tested before the unit is read, so a precision also bounds unterminated
          // wide text. It cuts the null substitute too: "%.3s" then prints "(nu".
          size_t n = 0;
          while (n < limit && s[n] != 0) ++n;
          AppendPadded(out, s, n, field);
        }
        break;
      }
      default:
        return false;  // unknown conversions, %n, and a format that ends after '%'
    }
  }
  return true;
}

// Formats into `out`; false on a bad format or lack of memory.
bool FormatChecked(std::u16string& out, const WCHAR* format, va_list args) {
  try {
    va_list copy;
    // Format uses up the copy, so the caller's own list is not advanced.
    va_copy(copy, args);
    bool ok = Format(out, format, copy);
    va_end(copy);
    // The callers return the length as int, so a longer text counts as a failure.
    return ok && out.size() <= INT_MAX;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  if (vxplat::ShouldFail(__func__)) return -1;
  // A null buffer is accepted only with a count of 0, which asks for the length alone.
  if (format == nullptr || (buffer == nullptr && count > 0)) return -1;
  std::u16string out;
  if (!FormatChecked(out, format, args)) return -1;
  size_t length = out.size();
  if (buffer == nullptr) return static_cast<int>(length);
  if (length < count) {
    // Copied by length rather than up to a NUL, since %c with 0 puts one inside the text.
    std::memcpy(buffer, out.data(), length * sizeof(WCHAR));
    buffer[length] = 0;
    return static_cast<int>(length);
  }
  // No room for a terminator here. With count 4, "abc" was ended and returned 3 above; "abcd"
  // fills the buffer unterminated and returns 4; "abcde" leaves "abcd" unterminated and returns
  // -1.
  std::memcpy(buffer, out.data(), count * sizeof(WCHAR));
  return length == count ? static_cast<int>(length) : -1;
}

// The fault check sits in _vsnwprintf, so a fault must carry that name to reach this function.
int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vsnwprintf(buffer, count, format, args);
  va_end(args);
  return result;
}

// The length excludes the terminator, so a buffer for the ended text needs one unit more.
// Formatting really takes place, and a bad format gives -1.
int _vscwprintf(const WCHAR* format, va_list args) {
  if (vxplat::ShouldFail(__func__)) return -1;
  if (format == nullptr) return -1;
  std::u16string out;
  if (!FormatChecked(out, format, args)) return -1;
  return static_cast<int>(out.size());
}

int _scwprintf(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  int result = _vscwprintf(format, args);
  va_end(args);
  return result;
}
