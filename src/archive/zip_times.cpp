/*
 * Converts between UTC FILETIMEs, DOS date and time pairs and 32-bit Unix seconds. The DOS
 * conversions pass through local time using Windows calls, while the Unix ones are plain
 * arithmetic on 100-nanosecond ticks.
 */
#include "archive/zip_times.h"

namespace Orvane {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
// FILETIME ticks from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

constexpr uint16_t kEarliestDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01

uint64_t Ticks(const FILETIME& time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

FILETIME FromTicks(uint64_t ticks) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

}  // namespace

void FileTimeToDos(const FILETIME& utc, uint16_t& dosDate, uint16_t& dosTime) {
  FILETIME local;
  WORD date = 0;
  WORD time = 0;
  // The local pair is filled first, so the outputs never receive a half-converted value.
  if (FileTimeToLocalFileTime(&utc, &local) && FileTimeToDosDateTime(&local, &date, &time)) {
    dosDate = date;
    dosTime = time;
    return;
  }
  dosDate = kEarliestDosDate;
  dosTime = 0;
}

bool DosToFileTime(uint16_t dosDate, uint16_t dosTime, FILETIME& utc) {
  FILETIME local;
  if (DosDateTimeToFileTime(dosDate, dosTime, &local) && LocalFileTimeToFileTime(&local, &utc)) return true;
  utc = FromTicks(0);
  return false;
}

uint32_t FileTimeToUnixSeconds(const FILETIME& utc) {
  uint64_t ticks = Ticks(utc);
  // Without this test an earlier time would wrap in the unsigned subtraction and come out as the
  // largest value.
  if (ticks <= kUnixEpochTicks) return 0;
  uint64_t seconds = (ticks - kUnixEpochTicks) / kTicksPerSecond;
  return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

// The 64-bit constant widens the product: even 0xFFFFFFFF seconds cannot overflow.
FILETIME UnixSecondsToFileTime(uint32_t seconds) { return FromTicks(kUnixEpochTicks + seconds * kTicksPerSecond); }

}  // namespace Orvane
