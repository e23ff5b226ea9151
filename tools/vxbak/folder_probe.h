// Why a folder cannot take a new file, found by trying: when a module call
// that writes there fails with a code that does not tell (the restore's
// "archive cannot be read"), the folder itself is asked.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxcli {

struct FolderProblem {
  HRESULT code = S_OK;   // S_OK: the folder takes a file of that size
  std::string sentence;  // what is wrong and what to do
};

// Creates and deletes a small file in `folder` (module form) and compares
// the volume's free space with `needed` bytes.
FolderProblem ProbeFolder(const WString& folder, ULONGLONG needed);

}  // namespace vxcli
