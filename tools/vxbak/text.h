// UTF-8 (the host's text: arguments, output) and UTF-16 (the module's text),
// and how text looks on a terminal.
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

// The columns UTF-8 text takes on a terminal: East Asian wide characters
// and emoji take two, combining marks and other zero-width characters none,
// every other character (and every byte that is not valid UTF-8) one.
size_t DisplayWidth(const std::string& text);

// Text from outside (a path, a threat name) made safe to show on a terminal:
// control characters (C0, DEL, C1) are written as JSON writes them (\n, \r,
// \t, \u001b), so an escape sequence in a file name cannot reach the
// terminal. Everything else, backslashes included, stays as it is.
std::string EscapeControls(const std::string& utf8);

// Text cut to at most `width` columns, whole characters only (a combining
// mark stays with its base), marked with "…" where it was cut: at its start
// when `keepEnd` (paths), else at its end (names).
std::string FitWidth(const std::string& text, size_t width, bool keepEnd);

// "512 B", "1.5 KiB", "12.0 MiB", "3.2 GiB".
std::string ByteCountText(unsigned long long bytes);

}  // namespace vxcli
