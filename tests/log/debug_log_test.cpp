/*
 * Checks how log levels are named, how a module's level is read from an ini file, and which
 * messages a given level lets through. The file tests write one small ini file per case and read
 * it back with ReadDebugLevel. The output tests set the level, run a callback while standard error
 * is captured, and compare the text. That level is shared by the whole process, so their fixture
 * saves it on construction and puts it back in TearDown. A message passes when its level, taken as
 * an unsigned number, is not above the one set.
 */
#include "log/debug_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_drive.h"

namespace Orvane {
namespace {

// Only the listed steps and 0xFFFFFFFF have names; other levels are written as unsigned decimals,
// which is why 0xFFFFFFFE gives 4294967294 and not -2.
TEST(DebugLog, LevelNames) {
  struct Case {
    DWORD level;
    const WCHAR* name;
  } cases[] = {
      {0, TEXT("always")},
      {10, TEXT("crit")},
      {20, TEXT("error")},
      {30, TEXT("warn")},
      {40, TEXT("info")},
      {50, TEXT("debug")},
      {60, TEXT("trace")},
      {0xFFFFFFFF, TEXT("default")},
      {45, TEXT("45")},
      {1, TEXT("1")},
      {0xFFFFFFFE, TEXT("4294967294")},
  };
  for (const auto& c : cases) EXPECT_EQ(LevelName(c.level), c.name) << c.level;
}

class DebugLevelFile : public vxtest::TempDriveTest {
 protected:
  // The file is written anew for each case, and later cases count on it: they expect the default
  // 10 although an earlier one had stored the key.
  DWORD LevelFor(const std::string& contents, const WCHAR* key = TEXT("vxbak.dll")) {
    PutFile(Win("qv.local.ini"), contents);
    return ReadDebugLevel(Win("qv.local.ini").c_str(), key);
  }
};

TEST_F(DebugLevelFile, ReadsTheModulesKeyInSectionDebug) {
  // A key that is present but not a number reads as 0, the strictest level, and does not fall back
  // to 10. Negative numbers wrap to unsigned, so -2 becomes 0xFFFFFFFE.
  struct Case {
    const char* contents;
    DWORD level;
  } cases[] = {
      {"[debug]\r\nvxbak.dll=60\r\n", 60},
      {"[debug]\nvxbak.dll=35\n", 35},
      {"[debug]\nvxbak.dll=45\n", 45},
      {"[debug]\nvxbak.dll=-1\n", 10},          // -1 counts as absent
      {"[debug]\nvxbak.dll=-2\n", 0xFFFFFFFE},  // every message passes
      {"[debug]\nvxbak.dll=abc\n", 0},          // no leading digits
      {"[other]\nvxbak.dll=60\n", 10},          // another section
      {"[debug]\nvxdb.dll=60\n", 10},           // another module's key
      {"", 10},
  };
  for (const auto& c : cases) EXPECT_EQ(LevelFor(c.contents), c.level) << c.contents;
  // A missing file gives the same default as a missing key.
  EXPECT_EQ(ReadDebugLevel(Win("missing.ini").c_str(), TEXT("vxbak.dll")), 10u);
}

// Restores the level read at load after each test. The output is read from
// standard error, where the POSIX layer sends it; Windows hands it to a
// debugger instead.
class DebugOutput : public ::testing::Test {
 protected:
  // Sends a probe and looks for it on standard error; without it the captured texts would be empty
  // and the comparisons would fail for no reason in the logger. TearDown still runs after a skip.
  void SetUp() override {
    testing::internal::CaptureStderr();
    OutputDebugStringW(TEXT("probe"));
    if (testing::internal::GetCapturedStderr().find("probe") == std::string::npos) {
      GTEST_SKIP() << "debug output goes to a debugger here, not to standard error";
    }
  }
  void TearDown() override { SetDebugLevel(saved_); }
  // The callback is a plain function pointer, so only lambdas without captures fit; data they need
  // has to be static or global.
  std::string Capture(DWORD level, void (*emit)()) {
    SetDebugLevel(level);
    testing::internal::CaptureStderr();
    emit();
    return testing::internal::GetCapturedStderr();
  }
  // Read while the fixture is constructed, before a test can change the level.
  DWORD saved_ = DebugLevel();
};

TEST_F(DebugOutput, FiltersByLevel) {
  // The messages have levels 0, 10, 20 and 0xFFFFFFFF. At level 10 the first two pass, and
  // 0xFFFFFFFE still holds back the last one.
  auto emitAll = [] {
    LogMessage(0, TEXT("a%d "), 0);
    LogMessage(10, TEXT("c%s "), TEXT("rit"));
    LogMessage(20, TEXT("e "));
    LogMessage(0xFFFFFFFF, TEXT("x "));
  };
  EXPECT_EQ(Capture(10, emitAll), "a0 crit ");
  EXPECT_EQ(Capture(0, emitAll), "a0 ");
  EXPECT_EQ(Capture(0xFFFFFFFE, emitAll), "a0 crit e ");
  EXPECT_EQ(Capture(0xFFFFFFFF, emitAll), "a0 crit e x ");
}

TEST_F(DebugOutput, StartupLine) {
  // The line is absent at 10 and 35 and present at 45 and 60. 45 has no name, so the number is
  // printed in its place.
  EXPECT_EQ(Capture(10, [] { AnnounceDebugLevel(TEXT("vxbak.dll")); }), "");
  EXPECT_EQ(Capture(35, [] { AnnounceDebugLevel(TEXT("vxbak.dll")); }), "");
  EXPECT_EQ(Capture(60, [] { AnnounceDebugLevel(TEXT("vxbak.dll")); }),
            "[zelvo][Release] vxbak.dll DebugLevel trace\r\n");
  EXPECT_EQ(Capture(45, [] { AnnounceDebugLevel(TEXT("vxbak.dll")); }), "[zelvo][Release] vxbak.dll DebugLevel 45\r\n");
}

TEST_F(DebugOutput, LongMessagesAreNotTruncated) {
  // Static so that the lambda below can use it without a capture. At 5000 characters it would show
  // any fixed formatting buffer of a smaller size.
  static WString longText;
  longText.assign(5000, 'z');
  std::string out = Capture(20, [] { LogMessage(20, TEXT("!!! [qvbak] update faied:%s\r\n"), longText.c_str()); });
  EXPECT_EQ(out, "!!! [qvbak] update faied:" + std::string(5000, 'z') + "\r\n");
}

}  // namespace
}  // namespace Orvane
