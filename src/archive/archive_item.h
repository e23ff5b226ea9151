// One item of an archive as the reader describes it.
#pragma once

#include "platform/win32.h"

namespace Orvane {

struct ArchiveItem {
  LONG index;  // position in the archive
  // UTF-16, terminated; already made relative (no drive, no leading
  // separator, no ".." component).
  WCHAR name[MAX_PATH];
  DWORD attributes;  // Win32 file attribute bits
  FILETIME accessTime;
  FILETIME creationTime;
  FILETIME writeTime;
  LONG compressedSize;
  LONG size;
};

}  // namespace Orvane
