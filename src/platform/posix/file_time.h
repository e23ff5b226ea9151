// FILETIME <-> host time. A FILETIME counts 100-nanosecond units since
// 1601-01-01 UTC; host times count seconds (and nanoseconds) since 1970.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace vxplat {

inline constexpr int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr int64_t kEpochDifferenceSeconds = 11644473600LL;

inline uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline FILETIME MakeFileTime(uint64_t value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

// Times before 1601 are clamped to 0.
inline FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  int64_t since1601 = seconds + kEpochDifferenceSeconds;
  if (since1601 < 0) return MakeFileTime(0);
  return MakeFileTime(static_cast<uint64_t>(since1601) * kTicksPerSecond + static_cast<uint64_t>(nanoseconds / 100));
}

inline void UnixFromFileTime(const FILETIME& time, int64_t& seconds, int64_t& nanoseconds) {
  uint64_t value = FileTimeValue(time);
  seconds = static_cast<int64_t>(value / kTicksPerSecond) - kEpochDifferenceSeconds;
  nanoseconds = static_cast<int64_t>(value % kTicksPerSecond) * 100;
}

}  // namespace vxplat
