/*
 * Rewrites a canonical path so that a well-known folder at its start becomes a variable name. Each
 * table entry pairs a folder, expanded and canonicalised once, with its macro text, and
 * ToMacroForm takes the first entry that fits.
 */
#include "path/folder_macros.h"

#include "path/path.h"

namespace Orvane {

namespace {

constexpr size_t kMaxMacroForm = 260;

FolderMacroEntry MakeEntry(const WCHAR* reference, const WCHAR* macro) {
  WString folder(reference);
  ExpandLeadingVariables(folder);
  CanonicalizePath(folder);
  if (!folder.empty() && folder.back() != '\\') folder.push_back('\\');
  return FolderMacroEntry{folder, macro};
}

}  // namespace

FolderMacroTable BuildFolderMacroTable() {
  return FolderMacroTable{
      MakeEntry(TEXT("%Temp%"), TEXT("%temp%\\")),
      MakeEntry(TEXT("%Tmp%"), TEXT("%tmp%\\")),
      MakeEntry(TEXT("%ProgramFiles%"), TEXT("%programfiles%\\")),
      MakeEntry(TEXT("%UserProfile%"), TEXT("%userprofile%\\")),
      MakeEntry(TEXT("%WinDir%"), TEXT("%windir%\\")),
  };
}

const FolderMacroTable& FolderMacros() {
  // A function-local static is built exactly once; if building throws, the
  // next call builds it again.
  static const FolderMacroTable table = BuildFolderMacroTable();
  return table;
}

HRESULT ToMacroForm(const WCHAR* path, const FolderMacroTable& table, WString& out) {
  WString work(path != nullptr ? path : TEXT(""));
  if (!work.empty()) {
    bool matched = false;
    for (const FolderMacroEntry& entry : table) {
      const WString& folder = entry.folder;
      // A variable set to nothing gives no folder, which must match nothing.
      if (folder.empty()) continue;
      // The folder's closing backslash keeps c:\windowsold from matching c:\windows. A path equal
      // to the folder does not match either, so no macro stands alone.
      if (work.size() > folder.size() && work.compare(0, folder.size(), folder) == 0) {
        work = entry.macro + work.substr(folder.size());
        matched = true;
        break;
      }
    }
    if (!matched) RemoveLongPathPrefix(work);
  }
  out.swap(work);
  // The end is kept because it holds the file name: 300 characters become an asterisk and the last
  // 259, 260 in all.
  if (out.size() > kMaxMacroForm) out = TEXT("*") + out.substr(out.size() - (kMaxMacroForm - 1));
  return S_OK;
}

}  // namespace Orvane
