// Windows path handling: the canonical form under which a backed-up file is
// read and recorded, and the small path operations used throughout the module.
// Paths are UTF-16 strings of any length unless a limit is stated. Operations
// that return a position return a pointer into the text they were given.
// Lack of memory raises std::bad_alloc.
#pragma once

#include "platform/win32.h"

namespace Orvane {

// Canonical form: leading environment reference expanded; a leading
// "System32\" or "\SystemRoot\" replaced by the system or Windows folder;
// "\??\" removed; short names made long where they resolve; the long-path
// prefix "\\?\" (or "\\?\UNC\") in front; ASCII A-Z lower-cased. Never fails:
// a step that cannot do its work leaves the path as it was.
void CanonicalizePath(WString& path);
// The canonical form with the letters' case as given (every step but the
// last). It names exactly the file the caller named also where the file
// system holds names that differ only in case, which the lower-cased form
// may not; the canonical form is this, lower-cased.
void CanonicalizePathKeepingCase(WString& path);

// Steps of the canonical form.
int ExpandLeadingVariables(WString& path);                                  // 1 if expanded
int ReplaceFolderPrefix(WString& path, const WCHAR* prefix, int folderId);  // 1 if replaced
void StripObjectPrefix(WString& path);
HRESULT LongPathName(WString& path);  // 0, or the failure; the path stays on failure
void AddLongPathPrefix(WString& path);
void RemoveLongPathPrefix(WString& path);
void LowerCaseAscii(WString& path);

// Position after "\\?\", "\\?\UNC\" or the two leading backslashes of a UNC
// path; the text itself otherwise (null for null).
const WCHAR* SkipRootPrefix(const WCHAR* text);
bool IsUncPath(const WCHAR* text);
bool IsUncShareRoot(const WCHAR* text);  // \\server\share and nothing more
// The file-name part of a path (a trailing separator belongs to it).
const WCHAR* FileNamePart(const WCHAR* text);
// Non-zero if a directory stands at `text`.
DWORD IsDirectory(const WCHAR* text);
bool PathExists(const WCHAR* text);
inline bool PathExists(const WString& text) { return PathExists(text.c_str()); }

// folder without its trailing backslashes, one backslash, name without its
// leading backslashes. A null name gives the folder (out untouched if both are
// null); a name of backslashes only gives the folder (empty for null).
void JoinPath(const WCHAR* folder, const WCHAR* name, WString& out);
int AppendComponent(WString& path, const WCHAR* name);  // 1 if a name was given
int RemoveLastComponent(WString& path);                 // 1 if something was removed
// Full path of the host process's executable (at most 260 characters).
void HostProgramPath(WString& out);

}  // namespace Orvane
