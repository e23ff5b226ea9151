// DirectoryFinder: the system's directory search, used to read one named
// file's directory entry (attributes, times, size). Never hands out the
// entries "." and "..". One caller at a time; destroying an open finder
// closes its search.
#pragma once

#include "common/unique_handle.h"
#include "platform/win32.h"

namespace Orvane {

class DirectoryFinder {
 public:
  DirectoryFinder();
  ~DirectoryFinder();
  DirectoryFinder(const DirectoryFinder&) = delete;
  DirectoryFinder& operator=(const DirectoryFinder&) = delete;

  // 1 with the first entry that is not a dot entry in findData; 0 when there
  // is none, with the system's last error set (160 for a null search text).
  int StartSearch(const WCHAR* searchText);
  // 1 with the next entry that is not a dot entry; 0 at the end or on failure.
  int NextEntry();
  // Clears findData and closes the search if one is open.
  void CloseSearch();

  WIN32_FIND_DATAW findData;
  UniqueFindHandle searchHandle;
};

}  // namespace Orvane
