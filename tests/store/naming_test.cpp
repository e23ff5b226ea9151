// Archive names, temporary names and the retention window.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "store/archive_naming.h"
#include "store/store_test_support.h"

namespace vxtest {
namespace {

using Orvane::FileTimeValue;

// Checks how archive and temporary names are built and parsed, and which file times fall outside
// the retention window. Archive names are tested both ways, from digests to text and back, and as
// a path in the fixture's quarantine folder. The other tests call the naming functions directly.
// The helper here splits a 64-bit time into the low and high halves of a FILETIME for the window's
// table.
FILETIME Time(ULONGLONG value) { return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)}; }

TEST(ArchiveNaming, NameIsTheDigestsInHexadecimal) {
  BYTE md5[16];
  for (int i = 0; i < 16; ++i) md5[i] = static_cast<BYTE>(i);
  EXPECT_EQ(Narrow(Orvane::ArchiveName(md5, 0x0A0B0C0D)), "000102030405060708090a0b0c0d0e0f0a0b0c0d.zqb");

  BYTE parsed[16] = {};
  DWORD crc = 0;
  // Parsing ignores case in both the digits and the extension, although names are written in lower
  // case.
  ASSERT_TRUE(Orvane::ParseArchiveName(TEXT("000102030405060708090A0B0C0D0E0F0A0B0C0D.ZQB"), parsed, crc));
  EXPECT_EQ(0, std::memcmp(parsed, md5, 16));
  EXPECT_EQ(crc, 0x0A0B0C0Du);
  // In turn: 39 digits instead of 40, another extension, a character that is no hex digit, and a
  // temporary file's name, which must not pass for an archive.
  for (const WCHAR* bad :
       {TEXT("000102030405060708090a0b0c0d0e0f0a0b0c0.zqb"), TEXT("000102030405060708090a0b0c0d0e0f0a0b0c0d.zip"),
        TEXT("x00102030405060708090a0b0c0d0e0f0a0b0c0d.zqb"),
        TEXT("000102030405060708090a0b0c0d0e0f0a0b0c0d.zqb.1234.tmp")}) {
    EXPECT_FALSE(Orvane::ParseArchiveName(bad, parsed, crc)) << Narrow(bad);
  }
}

class ArchivePath : public StoreTest {};

TEST_F(ArchivePath, LiesInTheQuarantineFolderWhichItCreates) {
  BYTE md5[16] = {};
  WString path;
  ASSERT_EQ(Orvane::BuildArchivePath(md5, 0, path), S_OK);
  EXPECT_EQ(path, ArchiveOf(md5, 0));
  EXPECT_TRUE(Orvane::PathExists(QuarantineFolder()));
}

TEST(TemporaryName, CutsThePathAndAddsAGuid) {
  WString name;
  EXPECT_EQ(Orvane::MakeTemporaryName(WString(), name), E_INVALIDARG);
  ASSERT_EQ(Orvane::MakeTemporaryName(TEXT("C:\\a\\x.exe"), name), S_OK);
  ASSERT_EQ(name.size(), 10u + 1 + 32);
  EXPECT_EQ(name.substr(0, 11), WString(TEXT("C:\\a\\x.exe.")));
  for (size_t i = 11; i < name.size(); ++i) EXPECT_TRUE(std::isxdigit(name[i]) && !std::isupper(name[i]));
  WString other;
  ASSERT_EQ(Orvane::MakeTemporaryName(TEXT("C:\\a\\x.exe"), other), S_OK);
  EXPECT_NE(name, other);

  // The path part is cut to 220 characters, so 300 give 220 + 1 + 32 = 253, still below MAX_PATH.
  WString longPath(300, 'a');
  ASSERT_EQ(Orvane::MakeTemporaryName(longPath, name), S_OK);
  EXPECT_EQ(name.size(), 220u + 1 + 32);
}

TEST(TemporaryName, InTheQuarantineFolderTheWholePathIsKept) {
  WString name;
  EXPECT_EQ(Orvane::MakeQuarantineTemporaryName(WString(), name), E_INVALIDARG);
  // 3 + 250 + 1 + 40 + 4 = 298 characters, well past the 220 at which the other function cuts.
  WString archive = WString(TEXT("C:\\")) + WString(250, 'q') + TEXT("\\") + WString(40, 'a') + TEXT(".zqb");
  ASSERT_EQ(Orvane::MakeQuarantineTemporaryName(archive, name), S_OK);
  ASSERT_EQ(name.size(), archive.size() + 1 + 32 + 4);
  EXPECT_EQ(name.substr(0, archive.size() + 1), archive + TEXT("."));
  EXPECT_EQ(name.substr(name.size() - 4), WString(TEXT(".tmp")));
}

TEST(RetentionWindow, ThirtyDaysBackAndNeverAhead) {
  const ULONGLONG day = StoreTest::kDay;
  ULONGLONG now = StoreTest::Now();
  // Cases stay a day clear of the 30-day limit, so the clock moving on during the test cannot
  // change a result. Times ahead matter because an unsigned now - time would wrap to a huge age.
  struct Case {
    const char* what;
    ULONGLONG time;
    bool outside;
  } cases[] = {
      {"zero", 0, true},
      {"29 days ago", now - 29 * day, false},
      {"31 days ago", now - 31 * day, true},
      {"29 days ahead", now + 29 * day, false},
      {"31 days ahead", now + 31 * day, false},
      {"ten years ahead", now + 3650 * day, false},
      {"just now", now, false},
      {"the largest time", ~0ULL, false},
      {"30 days after the epoch", 30 * day, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Orvane::OutsideRetentionWindow(Time(c.time)), c.outside) << c.what;
}

}  // namespace
}  // namespace vxtest
