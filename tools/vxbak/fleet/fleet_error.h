// HRESULTs of the fleet commands.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxfleet {

// The calling thread's last Win32 error as an HRESULT (E_FAIL when none).
inline HRESULT LastErrorResult() {
  DWORD error = GetLastError();
  if (error == 0) return E_FAIL;
  return static_cast<HRESULT>((error & 0xFFFF) | 0x80070000u);
}

// "0x80070002" for messages.
std::string HresultText(HRESULT result);

}  // namespace vxfleet
