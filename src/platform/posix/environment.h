// The environment as the Windows functions see it, for other parts of the
// layer: every read goes through here, under one lock and with Windows' rules
// for names. The shell folders read WINDIR and ProgramFiles through it.
#pragma once

#include <optional>
#include <string>

#include "platform/win32.h"

namespace vxplat {

// The value of `name` (case-insensitive, derived values included); nothing
// when unset. May raise std::bad_alloc. Derived where the environment does
// not set them: TEMP and TMP from TMPDIR (else /tmp), USERPROFILE from HOME,
// WINDIR and SystemRoot from each other (else C:\windows), ProgramFiles
// (C:\Program Files), so that the variables and the shell folders name the
// same places.
std::optional<std::u16string> EnvironmentValue(const std::u16string& name);

// The value of `name` as the environment sets it (case-insensitive), without
// derived values.
std::optional<std::u16string> SetEnvironmentValue(const std::u16string& name);

// The value derived for `name` whatever the environment sets; nothing for a
// variable that has none.
std::optional<std::u16string> DerivedEnvironmentValue(const std::u16string& name);

// A host variable by its exact name, read under the environment's lock.
std::optional<std::string> HostVariable(const char* name);

// The user's home folder on the host: $HOME, else the account's.
std::string HostHomeFolder();

}  // namespace vxplat
