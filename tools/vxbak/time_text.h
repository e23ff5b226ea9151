// Backup times as people and programs read them.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxcli {

// "2026-12-18 21:44:11" in the local time zone; "-" for a zero time.
std::string LocalTimeText(const FILETIME& time);
// "2026-12-18T20:44:11Z" (UTC, ISO 8601); empty for a zero time.
std::string UtcIsoText(const FILETIME& time);

}  // namespace vxcli
