/*
 * Wraps the system's directory search so that callers see real entries only. StartSearch closes
 * any earlier search, opens a new one and uses NextEntry to step past a leading dot entry; both
 * leave their result in findData.
 */
#include "path/directory_finder.h"

#include <cstring>

namespace Orvane {

namespace {

bool IsDotEntry(const WIN32_FIND_DATAW& data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  const WCHAR* name = data.cFileName;
  return (name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && name[2] == 0);
}

}  // namespace

DirectoryFinder::DirectoryFinder() { std::memset(&findData, 0, sizeof findData); }

DirectoryFinder::~DirectoryFinder() { CloseSearch(); }

int DirectoryFinder::StartSearch(const WCHAR* searchText) {
  CloseSearch();
  if (searchText == nullptr) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return 0;
  }
  HANDLE handle = FindFirstFileW(searchText, &findData);
  if (handle == INVALID_HANDLE_VALUE) {
    // CloseSearch makes a system call that may change the last error, so the search's own error is
    // saved first and put back afterwards.
    DWORD error = GetLastError();
    CloseSearch();
    SetLastError(error);
    return 0;
  }
  searchHandle.Reset(handle);
  if (IsDotEntry(findData) && !NextEntry()) {
    DWORD error = GetLastError();
    CloseSearch();
    SetLastError(error);
    return 0;
  }
  return 1;
}

int DirectoryFinder::NextEntry() {
  if (!searchHandle.Valid()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return 0;
  }
  do {
    // A failure here leaves the search open and the system's error in place; StartSearch relies on
    // that error.
    if (!FindNextFileW(searchHandle.Get(), &findData)) return 0;
  } while (IsDotEntry(findData));
  return 1;
}

void DirectoryFinder::CloseSearch() {
  std::memset(&findData, 0, sizeof findData);
  searchHandle.Reset();
}

}  // namespace Orvane
