// The module's settings (archive password, connection tag, deflate threads):
// environment first, then the configuration file, then the built-in default.
#include "common/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support/temp_drive.h"

namespace Orvane {
namespace {

// Checks where each setting comes from by changing the environment variables and rewriting one
// configuration file in the test's own directory. Each table row sets up both sources afresh, and
// the setting functions, which take the file's path as an argument, must then follow the order of
// precedence. One test differs and checks the default path of that file.
class SettingsTest : public vxtest::TempDriveTest {};

// The bytes of a UTF-16 (little-endian) file with its byte-order mark.
std::string Utf16File(const WCHAR* text) {
  std::string bytes = "\xFF\xFE";
  // Each unit is written low byte first, so U+00E4 becomes E4 00. The terminating zero is not
  // written.
  for (; *text != 0; ++text) {
    bytes.push_back(static_cast<char>(*text & 0xFF));
    bytes.push_back(static_cast<char>((*text >> 8) & 0xFF));
  }
  return bytes;
}

TEST_F(SettingsTest, EnvironmentThenFileThenDefault) {
  struct Case {
    const char* name;
    const char* environment;  // null: unset
    // A std::string and not a pointer, because UTF-16 text contains zero bytes that would end a C
    // string early.
    std::string file;         // empty: no file
    const char* password;
    const char* tag;
  } cases[] = {
    {"nothing configured", nullptr, "", kDefaultArchivePassword, kDefaultConnectionTag},
    {"file", nullptr, "[settings]\narchive_password = file-pw\nconnection_tag=\"file-tag\"\n", "file-pw", "file-tag"},
    {"environment wins", "env-value", "[settings]\narchive_password=file-pw\nconnection_tag=file-tag\n", "env-value",
     "env-value"},
    {"empty values count as absent", "", "[settings]\narchive_password=\nconnection_tag=\n", kDefaultArchivePassword,
     kDefaultConnectionTag},
    {"another section", nullptr, "[debug]\narchive_password=x\nconnection_tag=y\n", kDefaultArchivePassword,
     kDefaultConnectionTag},
    // Windows reads a file without a byte-order mark in the ANSI code page,
    // Linux in UTF-8; UTF-16 after its mark is read as such on both.
    {"UTF-16 text", nullptr, Utf16File(TEXT("[settings]\narchive_password=p\u00e4sswort\n")), "p\xC3\xA4sswort",
     kDefaultConnectionTag},
#if !defined(_WIN32)
    {"UTF-8 text", nullptr, "[settings]\narchive_password=p\xC3\xA4sswort\n", "p\xC3\xA4sswort", kDefaultConnectionTag},
#endif
  };
  const WString config = Win("qv.local.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables get the same value, so a row with an environment value expects it for the
    // password and the tag alike.
    SetVariable("VXBAK_ARCHIVE_PASSWORD", c.environment);
    SetVariable("VXBAK_CONNECTION_TAG", c.environment);
    // Removes the previous row's file; otherwise a row without a file would read the old one.
    DeleteFileW(config.c_str());
    if (!c.file.empty()) PutFile(config, c.file);
    EXPECT_EQ(ArchivePassword(config), c.password);
    EXPECT_EQ(ConnectionTag(config), c.tag);
  }
}

TEST_F(SettingsTest, DeflateThreads) {
  // The standard allows 0 here when the number of cores is unknown, and one thread is expected
  // then.
  unsigned cores = std::thread::hardware_concurrency();
  struct Case {
    const char* environment;  // null: unset
    const char* file;         // null: no file
    unsigned threads;
  } cases[] = {
      {nullptr, nullptr, 1},
      {"4", nullptr, 4},
      {nullptr, "[settings]\ndeflate_threads = 3\n", 3},
      {"2", "[settings]\ndeflate_threads=3\n", 2},
      {"0", nullptr, cores > 0 ? std::min(cores, kMaxDeflateThreads) : 1},
      {"1000", nullptr, kMaxDeflateThreads},
      {"four", nullptr, 1},
      {"-2", nullptr, 1},
      {"4 threads", nullptr, 1},
      {"99999999999", nullptr, 1},
  };
  const WString config = Win("qv.local.ini");
  // A number above the maximum is capped, while text that is not a whole number throughout, such
  // as "4 threads" or "-2", falls back to one thread. So does 99999999999, which does not fit in
  // 32 bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.environment ? c.environment : "(unset)") + " / " + (c.file ? c.file : "(no file)"));
    SetVariable("VXBAK_DEFLATE_THREADS", c.environment);
    DeleteFileW(config.c_str());
    if (c.file != nullptr) PutFile(config, c.file);
    EXPECT_EQ(DeflateThreads(config), c.threads);
  }
}

TEST_F(SettingsTest, LongValuesAreReadWhole) {
  // Long enough to show a value cut off by a short read buffer.
  std::string password(3000, 'k');
  PutFile(Win("qv.local.ini"), "[settings]\narchive_password=" + password + "\n");
  EXPECT_EQ(ArchivePassword(Win("qv.local.ini")), password);
}

TEST_F(SettingsTest, ConfigurationFileLiesBesideTheHostProgram) {
  WString program(MAX_PATH, 0);
  // Cuts the buffer down to the length returned, so that no padding zeros remain in the path.
  program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  // Keeps everything up to and including the last backslash: C:\bin\t.exe gives
  // C:\bin\qv.local.ini.
  WString expected = program.substr(0, program.rfind('\\') + 1) + TEXT("qv.local.ini");
  EXPECT_EQ(LocalConfigPath(), expected);
}

}  // namespace
}  // namespace Orvane
