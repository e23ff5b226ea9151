// The Windows namespace on POSIX: Windows paths <-> host paths.
//
// Drive letters map to host folders: Z: is "/" unless VXBAK_DRIVES maps it
// ("C=/tmp/t/c;D=/srv/d"); the setting is read on every call, so tests may
// change it at any time. "\\?\" is accepted; UNC paths have no server here and
// fail with ERROR_BAD_NETPATH. Both separators are accepted. Lookups match an
// exact name first, otherwise a name in the folder that differs only in the
// case of ASCII letters. A relative path is taken below the current folder.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxplat {

enum class Resolve {
  Existing,  // every component must exist
  ForCreate  // every folder on the way must exist; the last component may not
};

// Resolves `winPath` to a host path. On failure returns false with `error`
// set to what Windows would report (2, 3, 53, 123, 206...).
bool ResolvePath(const WCHAR* winPath, Resolve mode, std::string& hostPath, DWORD& error);

// ResolvePath that sets the thread's last error on failure.
bool ResolveOrFail(const WCHAR* winPath, Resolve mode, std::string& hostPath);

// The Windows form of a host path: below the longest drive mapping that holds
// it (for example C:\x), otherwise below Z:.
std::u16string HostToWindowsPath(const std::string& hostPath);

}  // namespace vxplat
