/*
 * Converts between UTF-16 and UTF-8 by decoding one code point at a time and handing it to an
 * append helper that encodes it in the other form. In strict mode the first malformed sequence
 * ends the conversion with false, leaving what was already converted in the output. Otherwise it
 * is replaced with U+FFFD and decoding goes on. The convenience overloads return the converted
 * string and ignore the result flag.
 */
#include "platform/posix/utf.h"

namespace vxplat {

namespace {

// Expects a valid code point; the decoder has already dealt with surrogates. U+20AC takes the
// third branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace

bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out, bool strict) {
  out.clear();
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return false;
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return true;
}

std::string ToUtf8(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  size_t length = 0;
  while (text[length] != 0) ++length;
  Utf16ToUtf8(text, length, out);
  return out;
}

// Goes by the stored size, so embedded NULs are converted, whereas the pointer overload stops at
// the first.
std::string ToUtf8(const std::u16string& text) {
  std::string out;
  Utf16ToUtf8(text.data(), text.size(), out);
  return out;
}

bool Utf8ToUtf16(const char* text, size_t length, std::u16string& out, bool strict) {
  out.clear();
  out.reserve(length);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    unsigned char b = s[i];
    char32_t c;
    size_t extra;
    // The smallest value that needs this many bytes; it exposes overlong forms such as C0 80,
    // which would decode to 0.
    char32_t minimum;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, extra = 1, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, extra = 2, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, extra = 3, minimum = 0x10000;
    } else {
      if (strict) return false;
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = 1;
    // Stops at the end of the input or at a byte that continues nothing, leaving j as the number
    // of bytes used. E2 82 41 stops with j at 2, giving one U+FFFD, and 41 is then decoded as "A".
    for (; j <= extra && i + j < length && (s[i + j] & 0xC0) == 0x80; ++j) c = (c << 6) | (s[i + j] & 0x3F);
    bool valid = j == extra + 1 && c >= minimum && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!valid) {
      if (strict) return false;
      out.push_back(0xFFFD);
      i += j;  // skip the lead byte and the continuation bytes seen
      continue;
    }
    AppendUtf16(out, c);
    i += j;
  }
  return true;
}

std::u16string FromUtf8(const std::string& text) {
  std::u16string out;
  Utf8ToUtf16(text.data(), text.size(), out);
  return out;
}

}  // namespace vxplat
