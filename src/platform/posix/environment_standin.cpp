// Stand-ins for GetEnvironmentVariableW and SetEnvironmentVariableW over the
// process environment, so that the test fixture can set the drive mappings
// before the layer's environment functions are built. They are weak: the
// full versions replace them, and then this file can go.
#include <cstdlib>

#include "platform/posix/errors.h"
#include "platform/posix/utf.h"

extern "C" __attribute__((weak)) DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (name == nullptr) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  const char* value = std::getenv(vxplat::ToUtf8(name).c_str());
  if (value == nullptr) return vxplat::Fail(ERROR_ENVVAR_NOT_FOUND);
  std::u16string wide = vxplat::FromUtf8(value);
  if (buffer == nullptr || size <= wide.size()) return static_cast<DWORD>(wide.size() + 1);
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

extern "C" __attribute__((weak)) BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || name[0] == 0) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  std::string narrow = vxplat::ToUtf8(name);
  if (narrow.find('=') != std::string::npos) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  int result = value == nullptr ? unsetenv(narrow.c_str()) : setenv(narrow.c_str(), vxplat::ToUtf8(value).c_str(), 1);
  if (result != 0) return vxplat::FailFromErrno();
  return TRUE;
}
