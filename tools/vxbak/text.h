// UTF-8 (the host's text: arguments, output) and UTF-16 (the module's text).
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxcli {

std::string ToUtf8(const WCHAR* text, size_t length);
std::string ToUtf8(const WString& text);
inline std::string ToUtf8(const WCHAR* text) { return text == nullptr ? std::string() : ToUtf8(WString(text)); }
WString FromUtf8(const std::string& text);

// The text of a fixed, zero-terminated field of `capacity` units.
std::string FieldText(const WCHAR* field, size_t capacity);

// Copies `text` into a fixed field of `capacity` units, cut to capacity - 1
// and always terminated.
void CopyToField(const WString& text, WCHAR* field, size_t capacity);

// The number of characters (code points) of UTF-8 text, as a terminal shows them.
size_t DisplayWidth(const std::string& text);

}  // namespace vxcli
