// UTF-8 <-> UTF-16 for the fleet commands: the command line, the bucket and
// the console speak UTF-8; the module and the platform layer speak UTF-16.
#pragma once

#include <string>

#include "platform/win32.h"
#include "printable_text.h"

namespace vxfleet {

// Invalid sequences become U+FFFD; never throws but std::bad_alloc.
WString Utf8ToWide(const std::string& text);
std::string WideToUtf8(const WCHAR* text, size_t length);
inline std::string WideToUtf8(const WString& text) { return WideToUtf8(text.data(), text.size()); }

// A null-terminated UTF-16 text (a record field, a BSTR) as UTF-8.
std::string WideToUtf8(const WCHAR* text);

}  // namespace vxfleet
