// The network provider: this system has none, so every request fails as on a
// Windows machine without one.
#include "platform/fault.h"
#include "platform/posix/errors.h"

extern "C" DWORD WNetGetResourceInformationW(LPNETRESOURCEW resource, LPVOID, LPDWORD bufferSize, LPWSTR* system) {
  if (vxplat::ShouldFail(__func__)) return GetLastError();
  if (system != nullptr) *system = nullptr;
  DWORD error = resource == nullptr || bufferSize == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NO_NETWORK;
  SetLastError(error);
  return error;
}
