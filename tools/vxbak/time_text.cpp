/*
 * Formats FILETIME values as local or UTC text and parses typed moments back into 100-ns counts.
 * Formatting splits a FILETIME into calendar parts, going through LocalOffset first when local
 * time is wanted; parsing a date runs the other way, with the zone conversion last. Arithmetic is
 * done on the 64-bit number that FileTimeValue joins from the two halves. A zero time or a failed
 * conversion yields "-" or, for the ISO form, an empty string.
 */
#include "time_text.h"

#include <cstdio>
#include <cstdlib>

namespace vxcli {

namespace {

constexpr ULONGLONG kSecond = 10000000ULL;  // FILETIME units

// Zero stands for no time at all; without this test it would print as the start of 1601.
bool IsZero(const FILETIME& time) { return time.dwLowDateTime == 0 && time.dwHighDateTime == 0; }

FILETIME ToFileTime(ULONGLONG value) {
  FILETIME time = {};
  time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFULL);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

// The pattern must take exactly six unsigned numbers, in order from year to second.
std::string Format(const SYSTEMTIME& t, const char* pattern) {
  char text[40];
  std::snprintf(text, sizeof text, pattern, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return text;
}

// The local time's offset from UTC at `utc`, in seconds east of Greenwich:
// the zone's rule for that date (FileTimeToLocalFileTime would apply
// today's summer or winter time to every date).
bool LocalOffset(const FILETIME& utc, FILETIME& local, long long& seconds) {
  SYSTEMTIME universal = {};
  SYSTEMTIME parts = {};
  if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &parts) ||
      !SystemTimeToFileTime(&parts, &local))
    return false;
  // The local clock reading is counted as if it were UTC, so the difference is the zone's offset.
  long long difference = static_cast<long long>(FileTimeValue(local)) - static_cast<long long>(FileTimeValue(utc));
  // The calendar form drops what lies below a millisecond: rounded to whole minutes.
  long long minute = 60 * static_cast<long long>(kSecond);
  // Division truncates toward zero, so each sign rounds on its magnitude. One hour less 0.4 ms
  // becomes 60 minutes, which is 3600 seconds.
  seconds = (difference >= 0 ? (difference + minute / 2) / minute : -((-difference + minute / 2) / minute)) * 60;
  return true;
}

}  // namespace

// The high half is widened before the shift, since a 32-bit value cannot be shifted by 32.
ULONGLONG FileTimeValue(const FILETIME& time) { return (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

std::string ClockText(const FILETIME& time, bool utc) {
  FILETIME local = time;
  SYSTEMTIME parts = {};
  long long offset = 0;
  // The order matters: LocalOffset fills the local time before FileTimeToSystemTime, which applies
  // no zone itself, splits it.
  if (IsZero(time) || (!utc && !LocalOffset(time, local, offset)) || !FileTimeToSystemTime(&local, &parts)) return "-";
  return Format(parts, "%04u-%02u-%02u %02u:%02u:%02u");
}

std::string ZoneText(const FILETIME& time) {
  FILETIME local = {};
  long long offset = 0;
  if (IsZero(time) || !LocalOffset(time, local, offset)) return "-";
  // Zones lie within a day of UTC.
  unsigned minutes = static_cast<unsigned>((offset < 0 ? -offset : offset) / 60 % (24 * 60));
  char zone[16];
  // The sign is printed apart from the magnitude: -12600 seconds is 210 minutes and gives
  // "-03:30".
  std::snprintf(zone, sizeof zone, "%c%02u:%02u", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return zone;
}

std::string LocalTimeText(const FILETIME& time) {
  std::string clock = ClockText(time, false);
  // A failed clock returns alone, so the result is not "- -".
  return clock == "-" ? clock : clock + " " + ZoneText(time);
}

std::string UtcTimeText(const FILETIME& time) {
  SYSTEMTIME parts = {};
  if (IsZero(time) || !FileTimeToSystemTime(&time, &parts)) return "-";
  return Format(parts, "%04u-%02u-%02u %02u:%02u:%02u UTC");
}

std::string UtcIsoText(const FILETIME& time) {
  SYSTEMTIME parts = {};
  if (IsZero(time) || !FileTimeToSystemTime(&time, &parts)) return std::string();
  return Format(parts, "%04u-%02u-%02uT%02u:%02u:%02uZ");
}

bool ParseMoment(const std::string& text, bool endOfDay, ULONGLONG& moment) {
  // A span before now: digits and one unit.
  if (text.size() >= 2 && text.find_first_not_of("0123456789") == text.size() - 1) {
    static const struct {
      char unit;
      ULONGLONG seconds;
    } kUnits[] = {{'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 7 * 86400}};
    char unit = text.back();
    for (const auto& u : kUnits) {
      if (u.unit != unit) continue;
      // Six digits at most also keep the product below in range: 999999 weeks is about 6.0e18
      // units, which fits in 64 bits.
      if (text.size() > 7) return false;  // more than a million units is no age a backup has
      ULONGLONG count = std::strtoull(text.c_str(), nullptr, 10);
      FILETIME now = {};
      GetSystemTimeAsFileTime(&now);
      ULONGLONG span = count * u.seconds * kSecond;
      ULONGLONG current = FileTimeValue(now);
      // A span reaching back before 1601 becomes 0 instead of wrapping to a far future time.
      moment = span > current ? 0 : current - span;
      return true;
    }
    return false;
  }

  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0;
  int used = 0;
  bool utc = !text.empty() && (text.back() == 'Z' || text.back() == 'z');
  std::string body = utc ? text.substr(0, text.size() - 1) : text;
  bool dateOnly = false;
  // %n is not counted in the result; it stores how much was read, so trailing text is noticed.
  if (std::sscanf(body.c_str(), "%4u-%2u-%2u%n", &year, &month, &day, &used) == 3 &&
      static_cast<size_t>(used) == body.size() && body.size() == 10) {
    dateOnly = true;
  } else if (std::sscanf(body.c_str(), "%4u-%2u-%2u%c%2u:%2u%n", &year, &month, &day, &separator, &hour, &minute,
                         &used) == 6 &&
             (separator == ' ' || separator == 'T')) {
    if (static_cast<size_t>(used) != body.size()) {
      int more = 0;
      // For "2026-12-18 21:44:11" the first 16 characters are used and ":11" adds 3, making the
      // full 19.
      if (std::sscanf(body.c_str() + used, ":%2u%n", &second, &more) != 1 ||
          static_cast<size_t>(used + more) != body.size())
        return false;
    }
  } else {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 || year < 1601)
    return false;
  SYSTEMTIME parts = {};
  parts.wYear = static_cast<WORD>(year);
  parts.wMonth = static_cast<WORD>(month);
  parts.wDay = static_cast<WORD>(day);
  parts.wHour = static_cast<WORD>(hour);
  parts.wMinute = static_cast<WORD>(minute);
  parts.wSecond = static_cast<WORD>(second);
  FILETIME given = {};
  if (!SystemTimeToFileTime(&parts, &given)) return false;
  // SystemTimeToFileTime accepts 31 February; the round trip tells.
  SYSTEMTIME back = {};
  if (!FileTimeToSystemTime(&given, &back) || back.wDay != parts.wDay || back.wMonth != parts.wMonth) return false;
  ULONGLONG value = FileTimeValue(given);
  // The day is added to the clock reading before the zone conversion, so the result is the next
  // local midnight even when a clock change makes the day 23 or 25 hours long.
  if (dateOnly && endOfDay) value += 86400 * kSecond;
  if (!utc) {
    FILETIME local = ToFileTime(value);
    SYSTEMTIME localParts = {};
    SYSTEMTIME universalParts = {};
    FILETIME universal = {};
    if (!FileTimeToSystemTime(&local, &localParts) ||
        !TzSpecificLocalTimeToSystemTime(nullptr, &localParts, &universalParts) ||
        !SystemTimeToFileTime(&universalParts, &universal))
      return false;
    value = FileTimeValue(universal);
  }
  // The output is written only on success; a false return leaves it untouched.
  moment = value;
  return true;
}

}  // namespace vxcli
