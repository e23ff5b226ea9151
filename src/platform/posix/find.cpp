// Directory search: FindFirstFileW, FindNextFileW, FindClose.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/fault.h"
#include "platform/posix/file_info.h"
#include "platform/posix/guard.h"
#include "platform/posix/handles.h"
#include "platform/posix/namespace_detail.h"
#include "platform/posix/unique_posix.h"
#include "platform/posix/utf.h"

namespace vxplat {

namespace {

// Runs a directory search over a snapshot of names. The first call resolves the folder, collects
// and sorts the matches into a CSearchHandle, and delivers the first one before the handle is
// registered, so a search without a result leaves no handle behind. Later calls move an index
// through that list. Attributes, sizes and times are read at delivery, so an entry deleted
// meanwhile is skipped, while one added meanwhile is not seen.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// `*` matches any run of characters, `?` any one character; ASCII letters
// match without regard to case. Works on UTF-8 bytes, so `?` stands for one
// byte of a non-ASCII character.
bool MatchesPattern(const std::string& name, const std::string& pattern) {
  // On a mismatch the last `*` takes one more character and matching resumes just after it. For
  // "a.tar.gz" against "*.gz", the first dot matches but "t" is not "g", so the star grows until
  // it covers "a.tar" and the rest fits. Remembering only the last star is enough, because a
  // longer run for an earlier one gains nothing.
  size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so only stars may remain in the pattern: "a" matches "a*" but not "ab".
  return p == pattern.size();
}

// A name with what the listing order compares: "." and ".." first, then by
// name ignoring case (as NTFS lists them), then byte by byte. The lower-case
// form is made once per name, not once per comparison.
struct ListedName {
  int rank;
  std::string folded;
  std::string name;
};

ListedName MakeListedName(std::string name) {
  ListedName listed{name == "." ? 0 : name == ".." ? 1 : 2, name, std::string()};
  for (auto& c : listed.folded) c = LowerAscii(c);
  listed.name = std::move(name);
  return listed;
}

bool ListedBefore(const ListedName& a, const ListedName& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
}

// Fills `data` for one entry; false when the entry is gone.
bool FillFindData(const std::string& folder, const std::string& name, WIN32_FIND_DATAW& data) {
  std::string hostPath = JoinHost(folder, name);
  FileInfo info;
  // Looks at the link itself first, so a link whose target is missing is still listed.
  if (!StatPath(hostPath, false, info)) return false;
  // Saved now because the second StatPath below reuses `info` for the target.
  const bool link = info.isSymlink;
  DWORD attributes;
  if (!link) {
    attributes = AttributesOf(hostPath, info);
  } else if (StatPath(hostPath, true, info)) {
    // A link is a reparse point, as on Windows; it tells its target's other
    // attributes, size and times.
    attributes = AttributesOf(hostPath, info);
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it must go before another bit is added.
    if (attributes == FILE_ATTRIBUTE_NORMAL) attributes = 0;
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  } else {
    attributes = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;  // a link to nothing
  }
  // Clearing first also supplies the zero that ends cFileName, and leaves fields not set below at
  // zero.
  std::memset(&data, 0, sizeof data);
  data.dwFileAttributes = attributes;
  if (link) data.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  data.ftCreationTime = info.creation;
  data.ftLastAccessTime = info.lastAccess;
  data.ftLastWriteTime = info.lastWrite;
  // A size of 5368709120 bytes (5 GiB) is split into high 1 and low 1073741824.
  data.nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(info.size);
  std::u16string wide = FromUtf8(name);
  // Copies at most 259 units, so the last of the 260 elements keeps its terminating zero.
  size_t length = std::min<size_t>(wide.size(), MAX_PATH - 1);
  std::copy(wide.begin(), wide.begin() + static_cast<ptrdiff_t>(length), data.cFileName);
  return true;
}

// Delivers the next entry that still exists; false at the end.
bool DeliverNext(CSearchHandle& search, WIN32_FIND_DATAW& data) {
  while (search.next < search.names.size()) {
    // The index moves on before the entry is examined, so a vanished name is passed over and not
    // tried again.
    const std::string& name = search.names[search.next++];
    if (FillFindData(search.hostFolder, name, data)) return true;
  }
  return false;
}

// The names in `folder` that match `pattern`, in listing order; errno on failure.
bool MatchingNames(const std::string& folder, const std::string& pattern, bool withDots,
                   std::vector<std::string>& names) {
  UniqueFolderListing dir(opendir(folder.c_str()));
  if (!dir.Valid()) return false;
  const std::string effective = pattern == "*.*" ? "*" : pattern;  // "*.*" also matches names without a dot
  std::vector<ListedName> listed;
  while (struct dirent* entry = readdir(dir.Get())) {
    std::string name = entry->d_name;
    if (!withDots && (name == "." || name == "..")) continue;
    if (MatchesPattern(name, effective)) listed.push_back(MakeListedName(std::move(name)));
  }
  std::sort(listed.begin(), listed.end(), ListedBefore);
  names.reserve(names.size() + listed.size());
  for (ListedName& entry : listed) names.push_back(std::move(entry.name));
  return true;
}

HANDLE FindFirstImpl(LPCWSTR pattern, WIN32_FIND_DATAW& data) {
  ParsedPath parsed;
  DWORD error = 0;
  if (!ParseAgainstCurrentFolder(pattern, parsed, error)) return Fail(error), INVALID_HANDLE_VALUE;
  if (parsed.unc) return Fail(ERROR_BAD_NETPATH), INVALID_HANDLE_VALUE;
  // A folder searched without a pattern ("C:\dir\") finds nothing, as on Windows.
  if (parsed.components.empty() || parsed.trailingSeparator) return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
  // "C:\dir\*.txt" is split here: "*.txt" is what to look for and "C:\dir" is the folder to
  // resolve.
  std::u16string last = parsed.components.back();
  parsed.components.pop_back();
  // A search such as "C:\*" leaves no components. A drive root lists no "." or ".." on Windows, so
  // they are left out then.
  const bool atRoot = parsed.components.empty();

  auto search = std::make_shared<CSearchHandle>();
  if (!ResolveParsedPath(parsed, Resolve::Existing, search->hostFolder, error)) {
    // What is missing here is the folder, not the entry. ERROR_FILE_NOT_FOUND is kept for a folder
    // that exists but holds no match.
    return Fail(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error), INVALID_HANDLE_VALUE;
  }
  FileInfo folder;
  if (!StatPath(search->hostFolder, true, folder) || !folder.isDirectory) {
    return Fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
  }
  std::string name;
  // Without wildcards the folder is not listed; a single lookup finds the entry, and the spelling
  // it reports goes into the list instead of the caller's.
  bool wildcards = last.find_first_of(u"*?") != std::u16string::npos;
  if (!Utf16ToUtf8(last.data(), last.size(), name, true)) return Fail(ERROR_INVALID_NAME), INVALID_HANDLE_VALUE;
  if (wildcards) {
    if (!MatchingNames(search->hostFolder, name, !atRoot, search->names)) return FailFromErrno(), INVALID_HANDLE_VALUE;
  } else {
    if (!IsValidFileName(last)) return Fail(ERROR_INVALID_NAME), INVALID_HANDLE_VALUE;
    std::string actual;
    int lookupError = 0;
    if (!FindNameInFolder(search->hostFolder, name, actual, lookupError)) {
      return Fail(lookupError == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(lookupError)),
             INVALID_HANDLE_VALUE;
    }
    search->names.push_back(actual);
  }
  // Covers both an empty list and one whose entries have all vanished since it was read.
  if (!DeliverNext(*search, data)) return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
  // Needs no catch of its own: nothing on disk has to be undone, so Guarded can handle lack of
  // memory.
  return RegisterHandle(std::move(search));
}

}  // namespace

}  // namespace vxplat

using namespace vxplat;

extern "C" HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (ShouldFail(__func__)) return INVALID_HANDLE_VALUE;
  if (pattern == nullptr || data == nullptr) return Fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  return Guarded(INVALID_HANDLE_VALUE, [&] { return FindFirstImpl(pattern, *data); });
}

extern "C" BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
  if (ShouldFail(__func__)) return FALSE;
  // This reference keeps the search alive if another thread calls FindClose during the call.
  auto search = FindSearchHandle(handle);
  if (search == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (data == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    // The index stays at the end of the list, so further calls give the same error.
    if (!DeliverNext(*search, *data)) return Fail(ERROR_NO_MORE_FILES);
    return TRUE;
  });
}

extern "C" BOOL FindClose(HANDLE handle) {
  if (ShouldFail(__func__)) return FALSE;
  // Dropping the returned reference frees the search. The folder listing was already closed during
  // the first call, so no descriptor is left to close.
  if (UnregisterHandle(handle, HandleKind::Search) == nullptr) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}
