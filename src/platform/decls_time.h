// Time of the Win32 subset (non-Windows). FILETIME counts 100-nanosecond
// units since 1601-01-01 UTC; SYSTEMTIME is its calendar form.
#pragma once

#include "platform/decls_base.h"

typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes: UTC = local time + Bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;  // when standard time begins (wMonth 0: no daylight saving)
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;  // when daylight saving time begins
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

extern "C" {

void GetSystemTimeAsFileTime(LPFILETIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetLocalTime(LPSYSTEMTIME time);

// Fails with ERROR_INVALID_PARAMETER for a FILETIME of 2^63 or more, or a
// SYSTEMTIME outside the calendar (years 1601 to 30827; wDayOfWeek is ignored).
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);

// With the bias in effect now, whatever the date converted, as Windows does.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);

// A null zone is the process's own, with the daylight rule of the date
// converted (from the C library's local time); otherwise the zone's rule.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universalTime,
                                     LPSYSTEMTIME localTime);
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* localTime,
                                     LPSYSTEMTIME universalTime);

// MS-DOS date and time: years 1980 to 2107, seconds in two-second units (an
// odd second is rounded down). No time zone is applied.
BOOL FileTimeToDosDateTime(const FILETIME* fileTime, WORD* dosDate, WORD* dosTime);
BOOL DosDateTimeToFileTime(WORD dosDate, WORD dosTime, LPFILETIME fileTime);

// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);

}  // extern "C"
