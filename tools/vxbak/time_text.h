// Backup times as people and programs read and give them.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxcli {

// "2026-12-18 21:44:11 +01:00": the local time and its offset from UTC at
// that moment; "-" for a zero time.
std::string LocalTimeText(const FILETIME& time);
// "2026-12-18 20:44:11 UTC"; "-" for a zero time.
std::string UtcTimeText(const FILETIME& time);
// The clock alone, "2026-12-18 21:44:11", local or UTC, and the local
// zone's offset alone, "+01:00": for a table that names the zone once in
// its heading when every row shares it. "-" for a zero time.
std::string ClockText(const FILETIME& time, bool utc);
std::string ZoneText(const FILETIME& time);
// One of the two above: what the table shows with or without --utc.
inline std::string TimeText(const FILETIME& time, bool utc) { return utc ? UtcTimeText(time) : LocalTimeText(time); }
// "2026-12-18T20:44:11Z" (UTC, ISO 8601); empty for a zero time.
std::string UtcIsoText(const FILETIME& time);

// A moment given on the command line (--since, --until), as a UTC FILETIME
// in 100-ns units:
//   7d, 12h, 30m, 2w   that long before now
//   2026-12-18         the day's start, local time (`endOfDay`: the next day's start)
//   2026-12-18 21:44[:11], 2026-12-18T21:44[:11]   local time
//   ...Z               the same in UTC
// False for any other text.
bool ParseMoment(const std::string& text, bool endOfDay, ULONGLONG& moment);

ULONGLONG FileTimeValue(const FILETIME& time);

}  // namespace vxcli
