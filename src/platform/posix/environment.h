// The environment as the Windows functions see it, for other parts of the
// layer (shell folders read WINDIR and ProgramFiles through it).
#pragma once

#include <optional>
#include <string>

#include "platform/win32.h"

namespace vxplat {

// The value of `name` (case-insensitive, derived TEMP/TMP/USERPROFILE
// included); nothing when unset. May raise std::bad_alloc.
std::optional<std::u16string> EnvironmentValue(const std::u16string& name);

// A host variable by its exact name, read under the environment's lock.
std::optional<std::string> HostVariable(const char* name);

// The user's home folder on the host: $HOME, else the account's.
std::string HostHomeFolder();

}  // namespace vxplat
