// Folder-macro form of a path: relative to the temporary, program-files,
// user-profile or Windows folder ("%temp%\x\y.exe"), so that the same file is
// described alike on different machines. One way only.
#pragma once

#include <array>

#include "platform/win32.h"

namespace Orvane {

struct FolderMacroEntry {
  WString folder;      // canonical form, ending with a backslash
  const WCHAR* macro;  // "%temp%\\" ...
};

// Five entries in matching order: %Temp%, %Tmp%, %ProgramFiles%,
// %UserProfile%, %WinDir%.
using FolderMacroTable = std::array<FolderMacroEntry, 5>;

// The process-wide table, built from the environment on first use (safely when
// several threads ask at once; a build that runs out of memory is retried by
// the next use) and never changed afterwards.
const FolderMacroTable& FolderMacros();

// Builds a table from the current environment.
FolderMacroTable BuildFolderMacroTable();

// `path` is expected in canonical form. The first entry that is a strict
// prefix of it is replaced by its macro; with no match the long-path prefix is
// removed. A result above 260 characters becomes "*" and its last 259. Returns 0.
HRESULT ToMacroForm(const WCHAR* path, const FolderMacroTable& table, WString& out);

}  // namespace Orvane
