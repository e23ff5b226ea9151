// Time conversions of the archive engine: FILETIME (UTC) to and from the
// MS-DOS date and time of ZIP headers (which hold local time) and the 32-bit
// Unix seconds of the extended-timestamp block.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace Orvane {

// DOS date and time of a UTC time, taken as local time; two-second units.
// Times the DOS encoding cannot hold (before 1980 or after 2107) give the
// earliest DOS time, 1980-01-01 00:00:00.
void FileTimeToDos(const FILETIME& utc, uint16_t& dosDate, uint16_t& dosTime);

// UTC time of a DOS date and time read as local time. False (and a zero time)
// for values that name no valid time.
bool DosToFileTime(uint16_t dosDate, uint16_t dosTime, FILETIME& utc);

// Whole seconds since 1970-01-01 UTC, clamped to the 32-bit range.
uint32_t FileTimeToUnixSeconds(const FILETIME& utc);
FILETIME UnixSecondsToFileTime(uint32_t seconds);

}  // namespace Orvane
