// The clock and the time conversions.
#include <time.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_time.h"

namespace vxplat {

namespace {

// A FILETIME tick is 100 ns.
constexpr int64_t kTicksPerMillisecond = 10000;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kMillisecondsPerDay = 86400000;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifferenceDays = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  year -= month <= 2;
  // Rounds down for negative years too, which keeps yearOfEra within 0 to 399.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  // The 153/5 fraction yields the days before each month counted from March: 0 for March, 31 for
  // April, 61 for May.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 the era is 4 and dayOfEra 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// Undoes DaysFromCivil step by step, with the same years starting in March.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365. Day 135080 of an era becomes 135080 - 92 + 3 =
  // 134991, which gives year 369.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Month counted from March, 0 to 11. Day 306 of the year gives 10, that is January, and the
  // first of the month; January and February then add one to the year.
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; callers check it first.
unsigned DaysInMonth(unsigned year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// FILETIME ticks of a calendar time; false when it is outside the calendar.
bool TicksFromSystemTime(const SYSTEMTIME& time, int64_t& ticks) {
  // The month is tested before DaysInMonth uses it. wDayOfWeek is ignored, so a wrong weekday does
  // not fail. The year limit keeps the tick count within int64_t.
  if (time.wYear < 1601 || time.wYear > 30827 || time.wMonth < 1 || time.wMonth > 12 || time.wDay < 1 ||
      time.wDay > DaysInMonth(time.wYear, time.wMonth) || time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59 ||
      time.wMilliseconds > 999) {
    return false;
  }
  // Counting from 1601 makes the result non-negative: 1601-01-02 00:00 is day 1, or
  // 864,000,000,000 ticks.
  int64_t days = DaysFromCivil(time.wYear, time.wMonth, time.wDay) + kEpochDifferenceDays;
  int64_t milliseconds =
      ((days * 24 + time.wHour) * 60 + time.wMinute) * 60 * 1000 + time.wSecond * 1000 + time.wMilliseconds;
  ticks = milliseconds * kTicksPerMillisecond;
  return true;
}

// The calendar form of FILETIME ticks; false for negative ticks.
bool SystemTimeFromTicks(int64_t ticks, SYSTEMTIME& time) {
  // A FILETIME with its top bit set turns negative in the callers' cast and is refused here,
  // before anything is written.
  if (ticks < 0) return false;
  // Ticks below a millisecond are dropped, so a round trip through SYSTEMTIME can lose up to 9999
  // of them.
  int64_t milliseconds = ticks / kTicksPerMillisecond;
  int64_t days = milliseconds / kMillisecondsPerDay;
  int64_t ofDay = milliseconds % kMillisecondsPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days - kEpochDifferenceDays, year, month, day);
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  // Sunday is 0, so day 0 must give 1.
  time.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  time.wHour = static_cast<WORD>(ofDay / 3600000);
  // Whole minutes of the day, less the full hours: 45,296,789 ms is 754 minutes, so 12:34, with
  // 56.789 s left.
  time.wMinute = static_cast<WORD>(ofDay / 60000 % 60);
  time.wSecond = static_cast<WORD>(ofDay / 1000 % 60);
  time.wMilliseconds = static_cast<WORD>(ofDay % 1000);
  return true;
}

int64_t NowTicks() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(FileTimeValue(FileTimeFromUnix(now.tv_sec, now.tv_nsec)));
}

// Seconds east of UTC of the process's zone at the instant `unixSeconds`.
int64_t OffsetAt(int64_t unixSeconds) {
  tzset();  // the zone may have been changed since the last call
  time_t instant = static_cast<time_t>(unixSeconds);
  struct tm local;
  // An instant the C library cannot represent is treated as UTC.
  if (localtime_r(&instant, &local) == nullptr) return 0;
  // Includes daylight saving time if it applies at that instant.
  return local.tm_gmtoff;
}

// Drops the fraction of a second. Ticks before 1970 give negative seconds.
int64_t UnixSecondsOfTicks(int64_t ticks) { return ticks / kTicksPerSecond - kEpochDifferenceSeconds; }

// When a rule of a TIME_ZONE_INFORMATION takes effect in `year`, in FILETIME
// ticks of the clock it is written against: wYear 0 means the wDay-th (5:
// last) wDayOfWeek of wMonth, otherwise the date itself.
int64_t TransitionTicks(const SYSTEMTIME& rule, unsigned year) {
  SYSTEMTIME date = rule;
  date.wYear = static_cast<WORD>(year);
  if (rule.wYear == 0) {
    int64_t first = DaysFromCivil(year, rule.wMonth, 1) + kEpochDifferenceDays;
    unsigned firstWeekday = static_cast<unsigned>((first + 1) % 7);
    // Steps to the first wanted weekday, then on by whole weeks. The second Sunday of March 2024,
    // which starts on a Friday, is 1 + 2 + 7 = 10. For week 5 in October 2024, which starts on a
    // Tuesday, 1 + 5 + 28 = 34 is too late, and the loop below steps back to 27.
    unsigned day = 1 + (rule.wDayOfWeek + 7 - firstWeekday) % 7 + (rule.wDay - 1u) * 7;
    while (day > DaysInMonth(year, rule.wMonth)) day -= 7;
    date.wDay = static_cast<WORD>(day);
  }
  int64_t ticks = 0;
  TicksFromSystemTime(date, ticks);
  return ticks;
}

// Must hold before TransitionTicks runs: the month indexes the day table, and a wDay of 0 would
// wrap in its unsigned arithmetic. The 1 to 5 range applies only to rules that name a weekday.
bool ValidRule(const SYSTEMTIME& rule) {
  return rule.wMonth >= 1 && rule.wMonth <= 12 && rule.wDayOfWeek <= 6 && rule.wHour <= 23 &&
         (rule.wYear != 0 || (rule.wDay >= 1 && rule.wDay <= 5));
}

// Whether daylight saving time applies, by the zone's rule, at `ticks` given
// in UTC (`local` false) or in local time.
bool InDaylightTime(const TIME_ZONE_INFORMATION& zone, int64_t ticks, bool local) {
  // A zone with no month in either rule has no daylight saving time.
  if (zone.DaylightDate.wMonth == 0 || zone.StandardDate.wMonth == 0) return false;
  // Bias is what must be added to local time to get UTC, in minutes, so zones west of Greenwich
  // have a positive one.
  const int64_t standardShift = static_cast<int64_t>(zone.Bias + zone.StandardBias) * kTicksPerMinute;
  const int64_t daylightShift = static_cast<int64_t>(zone.Bias + zone.DaylightBias) * kTicksPerMinute;
  SYSTEMTIME calendar;
  if (!SystemTimeFromTicks(local ? ticks : ticks - standardShift, calendar)) return false;
  // The start is written in standard time, the end in daylight time.
  int64_t start = TransitionTicks(zone.DaylightDate, calendar.wYear);
  int64_t end = TransitionTicks(zone.StandardDate, calendar.wYear);
  // Moves both transitions to UTC, each by the shift in force just before it. With Bias 300 and
  // DaylightBias -60, a start at 02:00 becomes 07:00 UTC and an end at 02:00 becomes 06:00 UTC.
  if (!local) {
    start += standardShift;
    end += daylightShift;
  }
  // South of the equator daylight time spans the new year, so the start lies after the end and the
  // test is for being outside the standard period.
  return start < end ? (ticks >= start && ticks < end) : !(ticks >= end && ticks < start);
}

}  // namespace

}  // namespace vxplat

using namespace vxplat;

extern "C" void GetSystemTimeAsFileTime(LPFILETIME time) {
  if (time != nullptr) *time = MakeFileTime(static_cast<uint64_t>(NowTicks()));
}

extern "C" void GetSystemTime(LPSYSTEMTIME time) {
  if (time != nullptr) SystemTimeFromTicks(NowTicks(), *time);
}

extern "C" void GetLocalTime(LPSYSTEMTIME time) {
  if (time == nullptr) return;
  int64_t now = NowTicks();
  // The offset is added to the ticks before they are split into fields, so that a change of day,
  // month or year carries over.
  SystemTimeFromTicks(now + OffsetAt(UnixSecondsOfTicks(now)) * kTicksPerSecond, *time);
}

extern "C" BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (ShouldFail(__func__)) return FALSE;
  if (fileTime == nullptr || systemTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int64_t ticks = static_cast<int64_t>(FileTimeValue(*fileTime));
  if (!SystemTimeFromTicks(ticks, *systemTime)) return Fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}

// The output is written only after the whole date has been validated.
extern "C" BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  if (ShouldFail(__func__)) return FALSE;
  if (systemTime == nullptr || fileTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int64_t ticks = 0;
  if (!TicksFromSystemTime(*systemTime, ticks)) return Fail(ERROR_INVALID_PARAMETER);
  *fileTime = MakeFileTime(static_cast<uint64_t>(ticks));
  return TRUE;
}

namespace {

// Shifts a FILETIME by the offset in effect now; false when the result
// leaves the range of FILETIME.
BOOL ShiftByCurrentOffset(const FILETIME* from, LPFILETIME to, int sign) {
  if (from == nullptr || to == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int64_t ticks = static_cast<int64_t>(FileTimeValue(*from));
  if (ticks < 0) return Fail(ERROR_INVALID_PARAMETER);
  int64_t shift = OffsetAt(UnixSecondsOfTicks(NowTicks())) * kTicksPerSecond * sign;
  // Tests the range before adding, because signed overflow would be undefined.
  if ((shift < 0 && ticks < -shift) || (shift > 0 && ticks > INT64_MAX - shift)) return Fail(ERROR_INVALID_PARAMETER);
  *to = MakeFileTime(static_cast<uint64_t>(ticks + shift));
  return TRUE;
}

}  // namespace

extern "C" BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  if (ShouldFail(__func__)) return FALSE;
  return ShiftByCurrentOffset(fileTime, localFileTime, 1);
}

extern "C" BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
  if (ShouldFail(__func__)) return FALSE;
  return ShiftByCurrentOffset(localFileTime, fileTime, -1);
}

// Works with the offset valid at the given time, unlike FileTimeToLocalFileTime. A null zone means
// the zone of the process; otherwise the rules in the structure decide.
extern "C" BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universalTime,
                                                LPSYSTEMTIME localTime) {
  if (ShouldFail(__func__)) return FALSE;
  if (universalTime == nullptr || localTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int64_t ticks = 0;
  if (!TicksFromSystemTime(*universalTime, ticks)) return Fail(ERROR_INVALID_PARAMETER);
  int64_t shift;
  if (zone == nullptr) {
    shift = OffsetAt(UnixSecondsOfTicks(ticks)) * kTicksPerSecond;
  } else {
    // The rules are checked only if there is a daylight month, because InDaylightTime does not
    // read them otherwise. A daylight rule without a valid standard rule is refused.
    if (zone->DaylightDate.wMonth != 0 && (!ValidRule(zone->DaylightDate) || !ValidRule(zone->StandardDate))) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    LONG bias = zone->Bias + (InDaylightTime(*zone, ticks, false) ? zone->DaylightBias : zone->StandardBias);
    // Going from UTC to local time subtracts the bias: 300 minutes moves the clock back five
    // hours.
    shift = -static_cast<int64_t>(bias) * kTicksPerMinute;
  }
  if (!SystemTimeFromTicks(ticks + shift, *localTime)) return Fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}

extern "C" BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* localTime,
                                                LPSYSTEMTIME universalTime) {
  if (ShouldFail(__func__)) return FALSE;
  if (localTime == nullptr || universalTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int64_t ticks = 0;
  if (!TicksFromSystemTime(*localTime, ticks)) return Fail(ERROR_INVALID_PARAMETER);
  int64_t shift;
  if (zone == nullptr) {
    // The C library picks the daylight rule of that date (and one of the two
    // readings of an hour that occurs twice).
    tzset();
    struct tm local = {};
    // struct tm counts years from 1900 and months from 0.
    local.tm_year = localTime->wYear - 1900;
    local.tm_mon = localTime->wMonth - 1;
    local.tm_mday = localTime->wDay;
    local.tm_hour = localTime->wHour;
    local.tm_min = localTime->wMinute;
    local.tm_sec = localTime->wSecond;
    // Negative asks mktime to find out itself whether daylight time applies.
    local.tm_isdst = -1;
    errno = 0;
    time_t instant = mktime(&local);
    // -1 is also the valid result for one second before 1970, so only errno tells a failure apart;
    // that is why it is cleared first.
    if (instant == static_cast<time_t>(-1) && errno != 0) return Fail(ERROR_INVALID_PARAMETER);
    // Reads the local clock as if it were UTC; the distance to the real instant is the shift. At
    // UTC+1, 12:00 is really 11:00 UTC, so the shift is -3600 s. Milliseconds stay in ticks and
    // survive.
    int64_t localSeconds = UnixSecondsOfTicks(ticks);
    shift = (static_cast<int64_t>(instant) - localSeconds) * kTicksPerSecond;
  } else {
    if (zone->DaylightDate.wMonth != 0 && (!ValidRule(zone->DaylightDate) || !ValidRule(zone->StandardDate))) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    // For local input, 01:30 on a day when daylight time ends at 02:00 lies before the end and is
    // read as daylight time.
    LONG bias = zone->Bias + (InDaylightTime(*zone, ticks, true) ? zone->DaylightBias : zone->StandardBias);
    shift = static_cast<int64_t>(bias) * kTicksPerMinute;
  }
  if (!SystemTimeFromTicks(ticks + shift, *universalTime)) return Fail(ERROR_INVALID_PARAMETER);
  return TRUE;
}

extern "C" BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* dosDate, WORD* dosTime) {
  if (ShouldFail(__func__)) return FALSE;
  if (fileTime == nullptr || dosDate == nullptr || dosTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  SYSTEMTIME time;
  // Seven bits hold the years since 1980, hence 1980 + 127 = 2107 as the last. 2024-03-10 packs to
  // 44 * 512 + 3 * 32 + 10 = 22634. Seconds are stored in twos, so 59 comes back as 58.
  if (!SystemTimeFromTicks(static_cast<int64_t>(FileTimeValue(*fileTime)), time) || time.wYear < 1980 ||
      time.wYear > 2107) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *dosDate = static_cast<WORD>(((time.wYear - 1980) << 9) | (time.wMonth << 5) | time.wDay);
  *dosTime = static_cast<WORD>((time.wHour << 11) | (time.wMinute << 5) | (time.wSecond / 2));
  return TRUE;
}

extern "C" BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME fileTime) {
  if (ShouldFail(__func__)) return FALSE;
  if (fileTime == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  SYSTEMTIME time = {};
  // The bit fields can hold impossible values, such as month 0 or 15, hour 31 or second 62; they
  // are unpacked as they are, and TicksFromSystemTime refuses them below.
  time.wYear = static_cast<WORD>(1980 + (dosDate >> 9));
  time.wMonth = static_cast<WORD>((dosDate >> 5) & 0x0F);
  time.wDay = static_cast<WORD>(dosDate & 0x1F);
  time.wHour = static_cast<WORD>(dosTime >> 11);
  time.wMinute = static_cast<WORD>((dosTime >> 5) & 0x3F);
  time.wSecond = static_cast<WORD>((dosTime & 0x1F) * 2);
  int64_t ticks = 0;
  if (!TicksFromSystemTime(time, ticks)) return Fail(ERROR_INVALID_PARAMETER);
  *fileTime = MakeFileTime(static_cast<uint64_t>(ticks));
  return TRUE;
}

// Both pointers must be valid. The comparison is unsigned, so values with the top bit set, which
// the conversions refuse, sort last.
extern "C" LONG CompareFileTime(const FILETIME* first, const FILETIME* second) {
  uint64_t a = FileTimeValue(*first), b = FileTimeValue(*second);
  return a < b ? -1 : (a > b ? 1 : 0);
}
