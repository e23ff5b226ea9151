// Moving a file's position through SetFilePointer, whose 64-bit position
// comes in two halves and whose failure shows only in the last error.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace Orvane {

// Moves `file`'s position by `distance` from `method` (FILE_BEGIN,
// FILE_CURRENT, FILE_END); the new position in `position` when given. False
// when the handle cannot seek or the move fails.
inline bool SeekFile(HANDLE file, int64_t distance, DWORD method, uint64_t* position = nullptr) {
  LONG high = static_cast<LONG>(distance >> 32);
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(file, static_cast<LONG>(static_cast<DWORD>(distance)), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  if (position != nullptr) *position = (static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low;
  return true;
}

}  // namespace Orvane
