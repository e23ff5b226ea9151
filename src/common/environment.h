// Reading a setting's sources, for the module and its hosts alike: an
// environment variable, and a key of the [settings] section of a profile
// file. Header-only, so that a host needs nothing of the module's code.
#pragma once

#include <vector>

#include "platform/win32.h"

namespace Orvane {

// The variable's value; empty when it is unset (or changed while read).
inline WString EnvironmentValue(const WCHAR* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return WString();
  std::vector<WCHAR> buffer(size);
  DWORD length = GetEnvironmentVariableW(name, buffer.data(), size);
  return length < size ? WString(buffer.data(), length) : WString();
}

// The key's value in the [settings] section of the profile file `config`;
// empty when absent.
inline WString SettingsProfileValue(const WString& config, const WCHAR* key) {
  // The profile function cuts a value that does not fit to size - 1 units:
  // grow until it fits.
  for (DWORD size = 256; size <= 65536; size *= 2) {
    std::vector<WCHAR> buffer(size);
    DWORD length = GetPrivateProfileStringW(TEXT("settings"), key, TEXT(""), buffer.data(), size, config.c_str());
    if (length + 1 < size) return WString(buffer.data(), length);
  }
  return WString();
}

}  // namespace Orvane
