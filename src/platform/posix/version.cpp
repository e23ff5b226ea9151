// The Windows version this layer reports: Windows 10 (the 22H2 build), so
// that code choosing between old and new Windows behaviour takes the new one.
#include <cstring>

#include "platform/fault.h"
#include "platform/posix/errors.h"

extern "C" BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  if (info == nullptr) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  std::memset(info, 0, size);
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 19045;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  if (size == sizeof(OSVERSIONINFOEXW)) reinterpret_cast<LPOSVERSIONINFOEXW>(info)->wProductType = VER_NT_WORKSTATION;
  return TRUE;
}
