// UTF-16 <-> UTF-8 conversions used inside the POSIX layer.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxplat {

// Converts UTF-16 to UTF-8. Unpaired surrogates become U+FFFD unless `strict`,
// in which case the result is false.
bool Utf16ToUtf8(const char16_t* text, size_t length, std::string& out, bool strict = false);
std::string ToUtf8(const char16_t* text);  // NUL-terminated; lenient
std::string ToUtf8(const std::u16string& text);

// Converts UTF-8 to UTF-16. Invalid sequences become U+FFFD unless `strict`,
// in which case the result is false.
bool Utf8ToUtf16(const char* text, size_t length, std::u16string& out, bool strict = false);
std::u16string FromUtf8(const std::string& text);  // lenient

}  // namespace vxplat
