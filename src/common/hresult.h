// Small helpers for HRESULTs shared by every subsystem.
#pragma once

#include <cstdio>
#include <new>
#include <string>

#include "platform/win32.h"

namespace Orvane {

// A Win32 error as an HRESULT; E_FAIL when there is no error code.
inline HRESULT HResultFromError(DWORD error) { return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error); }

// The thread's last Win32 error as an HRESULT; E_FAIL when the failing call
// left no error code.
inline HRESULT HResultFromLastError() { return HResultFromError(GetLastError()); }

// "0x80070002": an HRESULT as messages show it.
inline std::string HResultHex(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

// Runs `body` (returning an HRESULT) at an interface edge: lack of memory
// inside the module is a std::bad_alloc, which becomes E_OUTOFMEMORY here so
// that nothing throws across an interface.
template <typename Body>
HRESULT GuardedCall(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace Orvane
