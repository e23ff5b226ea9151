#include "path/path.h"

#include <vector>

#include "common/hresult.h"

namespace Orvane {

namespace {

// Longest text the expansion and long-name steps take, terminator included.
constexpr DWORD kMaxExpandedPath = 0x8003;
// Longest result of a folder-prefix replacement.
constexpr size_t kMaxReplacedPath = 258;

constexpr WCHAR kLongPrefix[] = TEXT("\\\\?\\");
constexpr WCHAR kUncPrefix[] = TEXT("\\\\?\\UNC\\");

WCHAR LowerAscii(WCHAR c) { return (c >= 'A' && c <= 'Z') ? static_cast<WCHAR>(c - 'A' + 'a') : c; }

// Compares the start of `text` with `prefix`, ignoring the case of ASCII
// letters when asked.
bool HasPrefix(const WCHAR* text, const WCHAR* prefix, bool ignoreCase) {
  for (; *prefix != 0; ++text, ++prefix) {
    // Stopping at the end of the text lets callers test text + 4 right after a matched
    // four-character prefix, even when nothing follows it.
    if (*text == 0) return false;
    if (ignoreCase ? LowerAscii(*text) != LowerAscii(*prefix) : *text != *prefix) return false;
  }
  return true;
}

bool HasLongPrefix(const WCHAR* text) { return HasPrefix(text, kLongPrefix, false); }

bool IsSeparator(WCHAR c) { return c == '\\' || c == '/'; }

}  // namespace

void CanonicalizePath(WString& path) {
  CanonicalizePathKeepingCase(path);
  LowerCaseAscii(path);
}

void CanonicalizePathKeepingCase(WString& path) {
  if (path.empty()) return;
  ExpandLeadingVariables(path);
  if (!ReplaceFolderPrefix(path, TEXT("System32\\"), CSIDL_SYSTEM) &&
      !ReplaceFolderPrefix(path, TEXT("\\SystemRoot\\"), CSIDL_WINDOWS)) {
    StripObjectPrefix(path);
  }
  if (!path.empty() && path.find('~') != WString::npos) LongPathName(path);
  AddLongPathPrefix(path);
}

int ExpandLeadingVariables(WString& path) {
  // Only a path that starts with a percent sign is expanded, but the call then expands every
  // reference in it.
  if (path.empty() || path[0] != '%') return 0;
  DWORD size = ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
  if (size == 0 || size > kMaxExpandedPath) return 0;
  std::vector<WCHAR> buffer(size);
  DWORD written = ExpandEnvironmentStringsW(path.c_str(), buffer.data(), size);
  // The environment can change between the two calls; a value that has outgrown the buffer counts
  // as a failure and the path stays.
  if (written == 0 || written > size) return 0;
  path.assign(buffer.data());
  return 1;
}

int ReplaceFolderPrefix(WString& path, const WCHAR* prefix, int folderId) {
  if (!HasPrefix(path.c_str(), prefix, true)) return 0;
  WCHAR folder[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathW(nullptr, folder, folderId, FALSE)) return 0;
  WString result(folder);
  if ((result.empty() || result.back() != '\\') && result.size() + 2 <= MAX_PATH) result.push_back('\\');
  size_t prefixLength = 0;
  while (prefix[prefixLength] != 0) ++prefixLength;
  result.append(path, prefixLength, WString::npos);
  // The work is done on a separate string, so a result that is too long leaves the path untouched.
  if (result.size() > kMaxReplacedPath) return 0;
  path.swap(result);
  return 1;
}

void StripObjectPrefix(WString& path) {
  if (path.size() > 4 && HasPrefix(path.c_str(), TEXT("\\??\\"), true)) path.erase(0, 4);
}

HRESULT LongPathName(WString& path) {
  DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) return HResultFromLastError();
  if (size > kMaxExpandedPath) return E_UNEXPECTED;
  std::vector<WCHAR> buffer(size);
  DWORD written = GetLongPathNameW(path.c_str(), buffer.data(), size);
  // On success the count leaves out the terminator, so it must be below size; an equal or larger
  // one means the text did not fit.
  if (written == 0 || written >= size) return HResultFromLastError();
  path.assign(buffer.data(), written);
  return S_OK;
}

void AddLongPathPrefix(WString& path) {
  if (HasLongPrefix(path.c_str())) return;
  if (IsUncPath(path.c_str())) {
    // Both leading backslashes are replaced: \\srv\share becomes \\?\UNC\srv\share.
    path = kUncPrefix + path.substr(2);
    return;
  }
  // The result is ignored on purpose: a path that does not resolve, such as one for a missing
  // file, still gets its prefix.
  LongPathName(path);
  path.insert(0, kLongPrefix);
}

void RemoveLongPathPrefix(WString& path) {
  if (!HasLongPrefix(path.c_str())) return;
  if (HasPrefix(path.c_str() + 4, TEXT("UNC\\"), true)) {
    path = TEXT("\\\\") + path.substr(8);
  } else {
    path.erase(0, 4);
  }
}

void LowerCaseAscii(WString& path) {
  for (WCHAR& c : path) c = LowerAscii(c);
}

const WCHAR* SkipRootPrefix(const WCHAR* text) {
  if (text == nullptr || *text == 0) return text;
  if (HasLongPrefix(text)) return HasPrefix(text + 4, TEXT("UNC\\"), true) ? text + 8 : text + 4;
  if (IsUncPath(text)) return text + 2;
  return text;
}

bool IsUncPath(const WCHAR* text) {
  if (text == nullptr || *text == 0) return false;
  if (HasLongPrefix(text)) return HasPrefix(text + 4, TEXT("UNC\\"), true);
  return text[0] == '\\' && text[1] == '\\' && text[2] != '?';
}

bool IsUncShareRoot(const WCHAR* text) {
  if (!IsUncPath(text)) return false;
  int backslashes = 0;
  for (const WCHAR* p = SkipRootPrefix(text); *p != 0; ++p) backslashes += (*p == '\\');
  return backslashes == 1;
}

const WCHAR* FileNamePart(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  // Skipping the root of a bare double backslash would leave an empty name, so the text itself is
  // returned.
  if (text[0] == '\\' && text[1] == '\\' && text[2] == 0) return text;
  const WCHAR* result = SkipRootPrefix(text);
  for (const WCHAR* p = result; *p != 0; ++p) {
    if ((IsSeparator(*p) || *p == ':') && p[1] != 0 && !IsSeparator(p[1])) result = p + 1;
  }
  return result;
}

DWORD IsDirectory(const WCHAR* text) {
  if (text == nullptr || *text == 0) return 0;
  if (IsUncPath(text)) {
    const WCHAR* rest = SkipRootPrefix(text);
    bool serverOnly = true;
    for (const WCHAR* p = rest; *p != 0; ++p) serverOnly &= (*p != '\\');
    // A server name without a share, such as \\srv, is never a directory and is answered without a
    // network query.
    if (serverOnly) return 0;
  }
  if (IsUncShareRoot(text)) {
    WString remoteName(text);
    NETRESOURCEW request = {};
    request.dwScope = RESOURCE_GLOBALNET;
    request.dwType = RESOURCETYPE_ANY;
    request.dwDisplayType = 0;
    request.lpRemoteName = remoteName.data();
    // The call puts the strings that the structure points to behind it in the same buffer, hence
    // the extra room; the union also gives the bytes the structure's alignment.
    union {
      NETRESOURCEW resource;
      BYTE bytes[1024];
    } result = {};
    DWORD resultSize = sizeof result;
    LPWSTR system = nullptr;
    // If the query fails or reports no display type, the file attributes below decide.
    if (WNetGetResourceInformationW(&request, &result, &resultSize, &system) == NO_ERROR &&
        result.resource.dwDisplayType != 0) {
      bool share = result.resource.dwDisplayType == RESOURCEDISPLAYTYPE_SHARE &&
                   (result.resource.dwType == RESOURCETYPE_ANY || result.resource.dwType == RESOURCETYPE_DISK);
      return share ? FILE_ATTRIBUTE_DIRECTORY : 0;
    }
  }
  DWORD attributes = GetFileAttributesW(text);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  return attributes & FILE_ATTRIBUTE_DIRECTORY;
}

bool PathExists(const WCHAR* text) {
  if (text == nullptr || *text == 0) return false;
  return GetFileAttributesW(text) != INVALID_FILE_ATTRIBUTES;
}

void JoinPath(const WCHAR* folder, const WCHAR* name, WString& out) {
  if (name == nullptr) {
    if (folder != nullptr) out.assign(folder);
    return;
  }
  while (*name == '\\') ++name;
  // The result is built apart from out, so folder and name may point into out's own text.
  WString result(folder != nullptr ? folder : TEXT(""));
  if (*name == 0) {
    out.swap(result);
    return;
  }
  while (!result.empty() && result.back() == '\\') result.pop_back();
  result.push_back('\\');
  result.append(name);
  out.swap(result);
}

int AppendComponent(WString& path, const WCHAR* name) {
  if (name == nullptr) return 0;
  WString joined;
  JoinPath(path.c_str(), name, joined);
  path.swap(joined);
  return 1;
}

// Repeated calls stop at the drive root: \\?\c:\a\b gives \\?\c:\a, then \\?\c:\, and the next
// call returns 0.
int RemoveLastComponent(WString& path) {
  if (path.empty()) return 0;
  const WCHAR* whole = path.c_str();
  size_t start = static_cast<size_t>(SkipRootPrefix(whole) - whole);
  size_t size = path.size();
  // A drive such as C: stays with its backslash.
  if (start + 1 < size && path[start] != '\\' && path[start + 1] == ':') {
    if (start + 2 == size || (start + 3 == size && path[start + 2] == '\\')) return 0;
    start += path[start + 2] == '\\' ? 3 : 2;
  }
  size_t cut = start;
  size_t last = path.rfind('\\');
  if (last != WString::npos && last >= start) {
    if (last == 0) {
      cut = 1;  // a lone leading backslash stays
    } else if (last - 1 >= start && path[last - 1] == '\\') {
      // A doubled separator goes as a whole: c:\a\\b becomes c:\a, with no backslash left behind.
      cut = last - 1;
    } else {
      cut = last;
    }
  }
  if (cut >= size) return 0;
  path.resize(cut);
  return 1;
}

void HostProgramPath(WString& out) {
  WCHAR buffer[MAX_PATH + 1] = {};
  DWORD written = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A failed call reports 0 and so gives an empty path; a path that is too long is cut to the
  // buffer.
  if (written > MAX_PATH) written = MAX_PATH;
  out.assign(buffer, written);
}

}  // namespace Orvane
