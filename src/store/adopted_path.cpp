#include "store/adopted_path.h"

#include <initializer_list>

#include "common/unique_handle.h"
#include "path/path.h"

namespace Orvane {

namespace {

WCHAR AsciiLower(WCHAR c) { return c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c - 'A' + 'a') : c; }

bool IsLetter(WCHAR c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsForbiddenInName(WCHAR c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

// True when the `length` characters at `text`, ASCII case ignored, are `word`.
bool IsWord(const WCHAR* text, size_t length, const char* word) {
  size_t i = 0;
  for (; i < length && word[i] != 0; ++i) {
    if (AsciiLower(text[i]) != static_cast<WCHAR>(word[i])) return false;
  }
  return i == length && word[i] == 0;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices whatever extension
// follows them.
bool IsDeviceName(const WCHAR* name, size_t length) {
  size_t stem = 0;
  while (stem < length && name[stem] != '.') ++stem;
  while (stem > 0 && name[stem - 1] == ' ') --stem;
  for (const char* device : {"con", "prn", "aux", "nul"}) {
    if (IsWord(name, stem, device)) return true;
  }
  if (stem != 4 || name[3] < '1' || name[3] > '9') return false;
  return IsWord(name, 3, "com") || IsWord(name, 3, "lpt");
}

bool IsPlainName(const WCHAR* name, size_t length) {
  if (length == 0) return false;
  if (name[length - 1] == '.' || name[length - 1] == ' ') return false;  // also "." and ".."
  for (size_t i = 0; i < length; ++i) {
    if (IsForbiddenInName(name[i])) return false;
  }
  return !IsDeviceName(name, length);
}

// Checks the names from `rest` on: at least `minimum` of them, each plain,
// separated by single backslashes.
bool NamesArePlain(const WCHAR* rest, int minimum) {
  int count = 0;
  for (;;) {
    const WCHAR* end = rest;
    while (*end != 0 && *end != '\\') ++end;
    if (!IsPlainName(rest, static_cast<size_t>(end - rest))) return false;
    ++count;
    if (*end == 0) return count >= minimum;
    rest = end + 1;
  }
}

struct FolderIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FolderIdentity& other) const {
    return volume == other.volume && high == other.high && low == other.low;
  }
};

bool IdentityOf(const WString& path, FolderIdentity& identity) {
  UniqueHandle folder(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.Valid()) return false;
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!GetFileInformationByHandle(folder.Get(), &information)) return false;
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
  return true;
}

bool TextLiesIn(const WString& path, const WString& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    if (AsciiLower(path[i]) != AsciiLower(folder[i])) return false;
  }
  return path.size() == folder.size() || path[folder.size()] == '\\' || folder.back() == '\\';
}

// The canonical form's long-path prefix taken off: "\\?\c:\a" is "c:\a",
// "\\?\UNC\server\share" is "\\server\share". Any other text is returned as
// it is, so other literal or device forms stay recognisable.
WString WithoutLongPrefix(const WCHAR* path) {
  WString text(path);
  if (text.compare(0, 4, TEXT("\\\\?\\")) != 0) return text;
  if (text.size() >= 8 && AsciiLower(text[4]) == 'u' && AsciiLower(text[5]) == 'n' && AsciiLower(text[6]) == 'c' &&
      text[7] == '\\') {
    return TEXT("\\") + text.substr(7);
  }
  if (text.size() >= 7 && IsLetter(text[4]) && text[5] == ':' && text[6] == '\\') return text.substr(4);
  return text;
}

}  // namespace

bool IsPlainAbsolutePath(const WCHAR* path) {
  if (path == nullptr) return false;
  WString plain = WithoutLongPrefix(path);
  const WCHAR* text = plain.c_str();
  if (IsLetter(text[0]) && text[1] == ':' && text[2] == '\\') return NamesArePlain(text + 3, 1);
  if (text[0] == '\\' && text[1] == '\\') {
    // Server and share are names too; "?" and "." (the literal and device
    // forms, also after the long-path prefix) are not plain ones.
    return NamesArePlain(text + 2, 3);
  }
  return false;
}

bool LiesInFolder(const WString& path, const WString& folder) {
  if (TextLiesIn(WithoutLongPrefix(path.c_str()), WithoutLongPrefix(folder.c_str()))) return true;
  FolderIdentity quarantine;
  if (!IdentityOf(folder, quarantine)) return false;
  WString walk(path);
  for (;;) {
    FolderIdentity identity;
    if (IdentityOf(walk, identity) && identity == quarantine) return true;
    size_t before = walk.size();
    RemoveLastComponent(walk);
    if (walk.empty() || walk.size() >= before) return false;
  }
}

WString AdoptedRowPath(const WString& infoPath, const WString& quarantineFolder) {
  if (!IsPlainAbsolutePath(infoPath.c_str()) || LiesInFolder(infoPath, quarantineFolder)) return WString();
  return infoPath;
}

}  // namespace Orvane
