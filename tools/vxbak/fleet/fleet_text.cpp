/*
 * Converts between UTF-8 and UTF-16 by asking the platform for the length first and then filling a
 * string of exactly that size. Empty input and a failed conversion both give an empty string, so
 * callers cannot tell them apart.
 */
#include "fleet_text.h"

namespace vxfleet {

WString Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  // Passing the size instead of -1 keeps a terminator out of the count.
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  WString wide(static_cast<size_t>(length), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string WideToUtf8(const WCHAR* text, size_t length) {
  if (text == nullptr || length == 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

std::string WideToUtf8(const WCHAR* text) {
  if (text == nullptr) return {};
  size_t length = 0;
  while (text[length] != 0) ++length;
  return WideToUtf8(text, length);
}

}  // namespace vxfleet
