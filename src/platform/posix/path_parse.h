// Windows path rules as pure string code: which root a path names, and its
// components once "." and ".." are resolved, as Windows resolves them
// (textually, never above the root).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace vxplat {

struct ParsedPath {
  bool unc = false;         // \\server\share\...
  bool longPrefix = false;  // written with "\\?\" (kept when formatting)
  char16_t drive = 0;       // upper-case drive letter when not UNC
  std::u16string server;    // UNC only
  std::u16string share;     // UNC only; may be empty
  std::vector<std::u16string> components;
  bool trailingSeparator = false;
};

// Supplies the current folder in Windows form; false with a Win32 error.
using CurrentFolderSource = std::function<bool(std::u16string& folder, DWORD& error)>;

// Parses `path` ('\' or '/' separators) into an absolute path. A path that
// starts with a single '/' is a host path on Z:; "\x" lies on the current
// folder's drive; "C:x" and relative paths lie below the current folder (for
// "C:x" only when it is on C:, else below C:'s root). False with `error` for
// an empty path or a "\\?\" path that names no drive (ERROR_PATH_NOT_FOUND).
bool ParseWindowsPath(const std::u16string& path, const CurrentFolderSource& currentFolder, ParsedPath& parsed,
                      DWORD& error);

// The Windows text of a parsed path: "C:\a\b", "C:\" for a root, a trailing
// backslash where the path had one, "\\?\" kept where it was given.
std::u16string FormatWindowsPath(const ParsedPath& parsed);

// A name Windows accepts for a file or folder: none of < > : " | ? * and no
// control character.
bool IsValidFileName(const std::u16string& name);

// ASCII letters compared without regard to case, every other unit exactly.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b);

}  // namespace vxplat
