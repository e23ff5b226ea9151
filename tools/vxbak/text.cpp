/*
 * Converts between UTF-8 and UTF-16 and moves text in and out of fixed-size fields. Both
 * conversions call the platform twice, first to measure and then to fill a string of that size,
 * and give an empty string when measuring fails.
 */
#include "text.h"

#include <vector>

namespace vxcli {

std::string ToUtf8(const WCHAR* text, size_t length) {
  if (length == 0) return std::string();
  // The explicit length means no terminator is expected or counted, so the size is exactly that of
  // the text.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

std::string ToUtf8(const WString& text) { return ToUtf8(text.data(), text.size()); }

WString FromUtf8(const std::string& text) {
  if (text.empty()) return WString();
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return WString();
  WString out(static_cast<size_t>(size), 0);
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Stopping at capacity lets a completely full field without a terminator be read.
std::string FieldText(const WCHAR* field, size_t capacity) {
  size_t length = 0;
  while (length < capacity && field[length] != 0) ++length;
  return ToUtf8(field, length);
}

void CopyToField(const WString& text, WCHAR* field, size_t capacity) {
  size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
  for (size_t i = 0; i < length; ++i) field[i] = text[i];
  // Clears the whole remainder, so no earlier content survives behind a shorter text.
  for (size_t i = length; i < capacity; ++i) field[i] = 0;
}

size_t DisplayWidth(const std::string& text) {
  size_t width = 0;
  for (unsigned char c : text) {
    // "é" is two bytes, C3 A9, and counts once.
    if ((c & 0xC0) != 0x80) ++width;  // continuation bytes add nothing
  }
  return width;
}

}  // namespace vxcli
