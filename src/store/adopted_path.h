// Which path an archive adopted into the index (from its info document) may
// give its row. A restore without a target writes to the row's path, so a
// path read from a file in the quarantine folder is taken only when it is
// plainly a place the backed-up file could have come from.
#pragma once

#include "platform/win32.h"

namespace Orvane {

// True for a plain absolute path: a drive letter, a colon and a backslash
// ("C:\a\b.exe"), or a UNC path to a share ("\\server\share\a.exe"), each
// also in the canonical form's long-path form ("\\?\c:\a\b.exe",
// "\\?\unc\server\share\a.exe"), then
// one or more names separated by single backslashes. Refused: relative paths,
// device and literal forms ("\\?\", "\\.\", "CON", "NUL", "COM1"...), "." and
// ".." names, empty names (doubled or trailing backslashes), names that end
// in a dot or a space (Windows drops those, so they name another file), and
// forward slashes, colons, wildcards, quotes, angle brackets, bars and
// control characters inside names.
bool IsPlainAbsolutePath(const WCHAR* path);

// True when `path` names `folder` or lies inside it: by its text (ASCII case
// ignored), or because a folder on its way that exists is `folder` itself,
// reached through another drive mapping or a link.
bool LiesInFolder(const WString& path, const WString& folder);

// The row path for an adopted archive whose info document names `infoPath`:
// the path itself when it is plain and absolute and lies outside
// `quarantineFolder`, otherwise the empty text (a backup with no known
// place, restored only to a target the caller names).
WString AdoptedRowPath(const WString& infoPath, const WString& quarantineFolder);

}  // namespace Orvane
