/*
 * Turns file times into fixed-layout text, local for people and UTC for programs. A zero time and
 * a failed conversion give the same placeholder.
 */
#include "time_text.h"

#include <cstdio>

namespace vxcli {

namespace {

bool IsZero(const FILETIME& time) { return time.dwLowDateTime == 0 && time.dwHighDateTime == 0; }

// The pattern must take exactly six integers, in the order year to second.
std::string Format(const SYSTEMTIME& t, const char* pattern) {
  char text[40];
  std::snprintf(text, sizeof text, pattern, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return text;
}

}  // namespace

std::string LocalTimeText(const FILETIME& time) {
  FILETIME local = {};
  SYSTEMTIME parts = {};
  // The order matters: the local time must be filled before it is split into parts.
  if (IsZero(time) || !FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &parts)) return "-";
  return Format(parts, "%04u-%02u-%02u %02u:%02u:%02u");
}

std::string UtcIsoText(const FILETIME& time) {
  SYSTEMTIME parts = {};
  if (IsZero(time) || !FileTimeToSystemTime(&time, &parts)) return std::string();
  return Format(parts, "%04u-%02u-%02uT%02u:%02u:%02uZ");
}

}  // namespace vxcli
