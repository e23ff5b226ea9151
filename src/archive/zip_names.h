// Entry names of the archive engine: the stored (UTF-8) form written for a
// UTF-16 name, the relative form under which a stored name is read back, and
// the name tests both sides need. Lack of memory raises std::bad_alloc.
#pragma once

#include <string>

#include "platform/win32.h"

namespace Orvane {

// UTF-16 to UTF-8 and back. ToUtf8 fails (false) for null text; text that is
// no valid UTF-16 or UTF-8 is replaced as the system's conversion does.
bool ToUtf8(LPCWSTR text, std::string& out);
WString FromUtf8(const char* bytes, size_t length);

// The stored form of an entry name: backslashes become forward slashes and the
// text is converted to UTF-8. False for a null or empty name and for a stored
// form longer than 259 bytes.
bool EncodeEntryName(LPCWSTR name, std::string& stored);

// True when the stored name ends in a suffix of an already compressed format
// (".zip", ".gz", ...), compared from its last dot without regard to case:
// such entries are stored rather than deflated.
bool HasStoredSuffix(const std::string& stored);

// Makes a name read from an archive relative, so that it can never reach
// outside the folder it is extracted to: removes, until none applies, a
// two-character drive prefix ("C:"), one leading slash or backslash, and
// everything up to and including a ".." component.
void MakeRelativeName(WString& name);

// Byte comparison that matches the ASCII letters A-Z without regard to case.
bool EqualIgnoringAsciiCase(const char* a, size_t aLength, const char* b, size_t bLength);

}  // namespace Orvane
