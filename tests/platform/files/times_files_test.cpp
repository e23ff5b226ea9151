// Times: file times through handles, the calendar and MS-DOS forms, and the
// conversions to and from local time.
#include <gtest/gtest.h>

#include "files_test_util.h"
#include "support/temp_drive.h"

namespace vxtest {
namespace {

// Checks file times, counted in ticks of 100 nanoseconds: set and read through handles, converted
// to calendar and DOS forms, compared, and shifted between UTC and local time. Cases are written
// as calendar dates with St, turned into ticks by Ticks and compared as single 64-bit numbers
// through Value, because a FILETIME is two 32-bit halves. Ticks itself relies on
// SystemTimeToFileTime, so CalendarForm ties that conversion to fixed tick counts. Expectations
// that Wine does not meet sit behind WineDiffers.
FILETIME Ft(ULONGLONG value) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

ULONGLONG Value(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

SYSTEMTIME St(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0, WORD ms = 0) {
  SYSTEMTIME time = {};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  time.wMilliseconds = ms;
  return time;
}

// The conversion ignores wDayOfWeek, so dates from St, which leaves it zero, need no weekday. A
// refused date fails the running test without ending it.
ULONGLONG Ticks(const SYSTEMTIME& time) {
  FILETIME file;
  EXPECT_TRUE(SystemTimeToFileTime(&time, &file));
  return Value(file);
}

constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in FILETIME ticks

class Times : public TempDriveTest {};

TEST_F(Times, WriteAndAccessTimesRoundTrip) {
  PutFile(Win("f.txt"), "x");
  UniqueHandle file(OpenForWriting(Win("f.txt"), OPEN_EXISTING));
  ASSERT_TRUE(file.Valid());
  FILETIME created, accessed, written;
  // Read before anything is set, as the baseline for the non-Windows check that SetFileTime left
  // the creation time alone.
  ASSERT_TRUE(GetFileTime(file.Get(), &created, nullptr, nullptr));
  // The extra 1234567 ticks are 0.1234567 seconds, so a time kept only to the microsecond would
  // fail the exact comparison below.
  const FILETIME access = Ft(Ticks(St(2019, 2, 3, 4, 5, 6)) + 1234567);
  const FILETIME write = Ft(Ticks(St(2020, 5, 17, 12, 34, 56)) + 7654321);
  // Linux keeps no settable creation time: the one passed is accepted and
  // ignored, and the file keeps its own. Windows sets it.
  const FILETIME creation = Ft(Ticks(St(2001, 1, 1)));
  ASSERT_TRUE(SetFileTime(file.Get(), &creation, &access, &write));
  FILETIME createdAfter;
  ASSERT_TRUE(GetFileTime(file.Get(), &createdAfter, &accessed, &written));
  EXPECT_EQ(Value(accessed), Value(access));
  EXPECT_EQ(Value(written), Value(write));
#if defined(_WIN32)
  if (!WineDiffers("Wine keeps no creation time of its own and reports the write time")) {
    EXPECT_EQ(Value(createdAfter), Value(creation));
  }
#else
  EXPECT_EQ(Value(createdAfter), Value(created));
#endif

  // A null or zero time leaves that time alone.
  const FILETIME zero = Ft(0);
  // One second after the first write time, so a write time that was really changed differs from
  // one left alone.
  const FILETIME later = Ft(Value(write) + 10000000);
  ASSERT_TRUE(SetFileTime(file.Get(), nullptr, &zero, &later));
  ASSERT_TRUE(GetFileTime(file.Get(), nullptr, &accessed, &written));
  EXPECT_EQ(Value(accessed), Value(access));
  EXPECT_EQ(Value(written), Value(later));

  WIN32_FILE_ATTRIBUTE_DATA data;
  // The query by path must report the same write time as the open handle.
  ASSERT_TRUE(GetFileAttributesExW(Win("f.txt").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(Value(data.ftLastWriteTime), Value(later));

  UniqueHandle reader(OpenForReading(Win("f.txt")));
  EXPECT_FALSE(SetFileTime(reader.Get(), nullptr, nullptr, &write));
  if (!WineDiffers("Wine answers ERROR_INVALID_HANDLE for a handle without the right")) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
}

TEST_F(Times, CalendarForm) {
  struct Case {
    ULONGLONG ticks;
    SYSTEMTIME time;
    // Counted from Sunday as 0, and held apart from the date because St does not fill it in.
    WORD dayOfWeek;
  } cases[] = {
      {0, St(1601, 1, 1), 1},           // a Monday
      {kUnixEpoch, St(1970, 1, 1), 4},  // a Thursday
      {kUnixEpoch + 951782400ull * 10000000 + 1230000, St(2000, 2, 29, 0, 0, 0, 123), 2},
      {Ticks(St(30827, 12, 31, 23, 59, 59, 999)), St(30827, 12, 31, 23, 59, 59, 999), 5},
  };
  for (const auto& c : cases) {
    SYSTEMTIME out;
    FILETIME in = Ft(c.ticks);
    ASSERT_TRUE(FileTimeToSystemTime(&in, &out));
    EXPECT_EQ(out.wYear, c.time.wYear);
    EXPECT_EQ(out.wMonth, c.time.wMonth);
    EXPECT_EQ(out.wDay, c.time.wDay);
    EXPECT_EQ(out.wMilliseconds, c.time.wMilliseconds);
    EXPECT_EQ(out.wDayOfWeek, c.dayOfWeek) << c.time.wYear;
    // Hour, minute and second have no check of their own; a wrong one shows up here, when the
    // whole result is turned back into ticks.
    EXPECT_EQ(Ticks(out), c.ticks);
  }
  SYSTEMTIME invalid[] = {St(2023, 2, 29),    St(1600, 12, 31),      St(2023, 13, 1),
                          St(2023, 1, 1, 24), St(2023, 1, 1, 0, 60), St(2023, 1, 1, 0, 0, 0, 1000)};
  for (const auto& time : invalid) {
    FILETIME out;
    // True for the first two entries only, 29 February 2023 and the year 1600; the other four must
    // be refused under Wine too.
    bool wineTakesIt = time.wYear < 1601 || (time.wMonth == 2 && time.wDay == 29);
    if (wineTakesIt && WineDiffers("Wine converts dates before 1601 and 29 February of a common year")) continue;
    EXPECT_FALSE(SystemTimeToFileTime(&time, &out)) << time.wYear << "-" << time.wMonth << "-" << time.wDay;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The lowest value with the top bit set, which is the first one FileTimeToSystemTime refuses.
  FILETIME tooLarge = Ft(0x8000000000000000ull);
  SYSTEMTIME out;
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &out));
}

TEST_F(Times, DosDateAndTime) {
  struct Case {
    SYSTEMTIME time;
    WORD date;
    WORD dosTime;
    SYSTEMTIME back;  // what the DOS form reads back as
  } cases[] = {
      {St(1980, 1, 1), 0x0021, 0x0000, St(1980, 1, 1)},
      {St(2023, 6, 15, 13, 45, 31, 900), 0x56CF, 0x6DAF, St(2023, 6, 15, 13, 45, 30)},  // odd second rounds down
      {St(2107, 12, 31, 23, 59, 58), 0xFF9F, 0xBF7D, St(2107, 12, 31, 23, 59, 58)},
  };
  // The date packs years since 1980, month and day as year << 9 | month << 5 | day; the time packs
  // hour << 11 | minute << 5 | second / 2. For 15 June 2023, 43 << 9 is 0x5600, 6 << 5 is 0xC0 and
  // the day is 0xF, giving 0x56CF. For 13:45:31, 0x6800, 0x5A0 and 15 give 0x6DAF, which reads
  // back as 30 seconds.
  for (const auto& c : cases) {
    FILETIME in = Ft(Ticks(c.time)), out;
    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(&in, &date, &time));
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.dosTime);
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &out));
    EXPECT_EQ(Value(out), Ticks(c.back));
  }
  // The nearest second on either side of the range: seven bits of year reach from 1980 to 1980 +
  // 127 = 2107.
  for (const SYSTEMTIME& outside : {St(1979, 12, 31, 23, 59, 59), St(2108, 1, 1)}) {
    FILETIME in = Ft(Ticks(outside));
    WORD date = 0, time = 0;
    if (outside.wYear > 2107 && WineDiffers("Wine gives dates after 2107 a DOS form")) continue;
    EXPECT_FALSE(FileTimeToDosDateTime(&in, &date, &time)) << outside.wYear;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  FILETIME out;
  EXPECT_FALSE(DosDateTimeToFileTime(0x0000, 0x0000, &out));  // month 0, day 0
  // The date is the valid 1 January 1980, so only the time can be refused: 0x1E is 30 units of two
  // seconds.
  EXPECT_FALSE(DosDateTimeToFileTime(0x0021, 0x001E, &out));  // 60 seconds
}

TEST_F(Times, CompareFileTime) {
  // The smaller time has the larger low half, 5 against 0, so the high halves must decide the
  // order.
  FILETIME small = Ft(5), large = Ft(0x100000000ull);
  EXPECT_EQ(CompareFileTime(&small, &large), -1);
  EXPECT_EQ(CompareFileTime(&large, &small), 1);
  EXPECT_EQ(CompareFileTime(&large, &large), 0);
}

// A zone with daylight saving time from the last Sunday of March (02:00) to
// the last Sunday of October (03:00), one hour east of UTC.
TIME_ZONE_INFORMATION CentralEurope() {
  TIME_ZONE_INFORMATION zone = {};
  // Biases are minutes to add to local time to get UTC, hence negative east of it. DaylightBias
  // comes on top of Bias, making -120 in summer.
  zone.Bias = -60;
  zone.DaylightBias = -60;
  // Year 0 marks a rule that recurs yearly, and day 5 means the last such weekday of the month.
  // The hour is local time as it stood before the change.
  zone.DaylightDate = St(0, 3, 5, 2);
  zone.DaylightDate.wDayOfWeek = 0;
  zone.StandardDate = St(0, 10, 5, 3);
  zone.StandardDate.wDayOfWeek = 0;
  return zone;
}

// The process's own zone follows TZ on POSIX only: Windows takes it from the
// system, so there only the explicit zone is converted.
TEST_F(Times, LocalTimeWithTheDateRule) {
  // The same rule in POSIX form, where the offset is also what is added to reach UTC. March names
  // no hour because 02:00 is the default.
  SetVariable("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  const TIME_ZONE_INFORMATION zone = CentralEurope();
  // Each pair is checked in both directions, so no local time falls in the hour skipped in March
  // or the one repeated in October, where the way back would be undefined or ambiguous.
  struct Case {
    SYSTEMTIME utc;
    SYSTEMTIME local;
  } cases[] = {
      {St(2023, 1, 15, 12), St(2023, 1, 15, 13)},
      {St(2023, 7, 1, 12), St(2023, 7, 1, 14)},
      {St(2023, 3, 26, 0, 59, 59), St(2023, 3, 26, 1, 59, 59)},  // just before the change
      {St(2023, 3, 26, 1), St(2023, 3, 26, 3)},                  // daylight saving begins
      {St(2023, 10, 29, 2), St(2023, 10, 29, 3)},                // and has ended
  };
#if defined(_WIN32)
  const TIME_ZONE_INFORMATION* zones[] = {&zone};
#else
  const TIME_ZONE_INFORMATION* zones[] = {nullptr, &zone};
#endif
  for (const TIME_ZONE_INFORMATION* z : zones) {
    for (const auto& c : cases) {
      SYSTEMTIME local, utc;
      ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(z, &c.utc, &local));
      EXPECT_EQ(Ticks(local), Ticks(c.local)) << (z ? "zone" : "process zone") << " " << c.utc.wMonth;
      ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(z, &c.local, &utc));
      EXPECT_EQ(Ticks(utc), Ticks(c.utc)) << (z ? "zone" : "process zone") << " " << c.utc.wMonth;
    }
  }
}

TEST_F(Times, LocalFileTimeUsesTheBiasInEffectNow) {
  SetVariable("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  SYSTEMTIME nowUtc, nowLocal;
  GetSystemTime(&nowUtc);
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &nowUtc, &nowLocal));
  // Taken from one UTC reading and its own conversion, so no time passes between the two. One hour
  // east is 36000000000 ticks.
  const LONGLONG biasNow = static_cast<LONGLONG>(Ticks(nowLocal)) - static_cast<LONGLONG>(Ticks(nowUtc));
  // Whatever the date converted, summer or winter.
  for (const SYSTEMTIME& date : {St(2023, 1, 15, 12), St(2023, 7, 1, 12)}) {
    FILETIME utc = Ft(Ticks(date)), local, back;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(static_cast<LONGLONG>(Value(local) - Value(utc)), biasNow);
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
    EXPECT_EQ(Value(back), Value(utc));
  }
  SYSTEMTIME localNow;
  GetLocalTime(&localNow);
  // The difference is unsigned: a local reading earlier than the first would wrap to a huge number
  // and fail as well.
  EXPECT_LE(Ticks(localNow) - Ticks(nowLocal), 600000000ull);  // within a minute of the other reading
}

}  // namespace
}  // namespace vxtest
