// UTF-8 <-> UTF-16 for the fleet commands: the command line, the bucket and
// the console speak UTF-8; the module and the platform layer speak UTF-16.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxfleet {

// Invalid sequences become U+FFFD; never throws but std::bad_alloc.
WString Utf8ToWide(const std::string& text);
std::string WideToUtf8(const WCHAR* text, size_t length);
inline std::string WideToUtf8(const WString& text) { return WideToUtf8(text.data(), text.size()); }

// A null-terminated UTF-16 text (a record field, a BSTR) as UTF-8.
std::string WideToUtf8(const WCHAR* text);

// Text that came from the bucket or the server, made safe to show on a
// terminal: every control character (C0, DEL, C1 U+0080-U+009F), every
// bidirectional override or isolate (U+202A-U+202E, U+2066-U+2069) and every
// byte that is not valid UTF-8 becomes '?', so no escape sequence, forged
// line or reordered text reaches the screen. Longer than `maxBytes`: cut at a
// character boundary and marked "...(N bytes)".
std::string Printable(const std::string& text, size_t maxBytes = 256);

}  // namespace vxfleet
