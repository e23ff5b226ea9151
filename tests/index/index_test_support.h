// Shared by the index tests: a temporary drive with its quarantine folder,
// summaries to write, the sqlite3 command-line tool on the index file, and
// the debug output of the index.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log/debug_log.h"
#include "record/records.h"
#include "support/temp_drive.h"

namespace vxtest {

class IndexTest : public TempDriveTest {
 protected:
  void SetUp() override {
    TempDriveTest::SetUp();
    SetVariable("VXBAK_CONNECTION_TAG", nullptr);
    savedLevel_ = Orvane::DebugLevel();
  }
  void TearDown() override {
    Orvane::SetDebugLevel(savedLevel_);
    TempDriveTest::TearDown();
  }

  std::string HostFolder() const { return Host("c/ProgramData/VradQuarantine"); }
  std::string HostDatabase() const { return HostFolder() + "/bakdb.db"; }
  WString WinDatabase() const { return Win("ProgramData\\VradQuarantine\\bakdb.db"); }

  // Files in the quarantine folder whose names start with `prefix`.
  std::vector<std::string> FilesStartingWith(const std::string& prefix) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(HostFolder(), ignored)) {
      std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs `sql` with the sqlite3 tool on the index file; its output (rows as
  // "a|b|c" lines) and error text.
  std::string Sqlite(const std::string& sql) const {
    std::string script = Host("query.sql");
    std::string output = Host("query.out");
    std::ofstream(script) << sql << "\n";
    std::string command = "sqlite3 -batch '" + HostDatabase() + "' < '" + script + "' > '" + output + "' 2>&1";
    int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << ReadHostFile(output);
    return ReadHostFile(output);
  }

  // A summary with recognisable values: md5 bytes seed, seed + 1, ...
  static BackupSummary MakeSummary(BYTE seed, DWORD crc, const WCHAR* threat = TEXT("Trojan.Test"), LONG level = 3,
                                   ULONGLONG time = 0x01D9F00012345678ull) {
    BackupSummary summary;
    Orvane::InitBackupSummary(summary);
    for (int i = 0; i < 16; ++i) summary.md5[i] = static_cast<BYTE>(seed + i);
    summary.crc32 = crc;
    summary.level = level;
    summary.backup_time = FILETIME{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    Orvane::CopyBoundedText(summary.trojan_name, threat);
    return summary;
  }

  static BackupId MakeId(LONGLONG id) {
    BackupId result;
    Orvane::InitBackupId(result);
    result.id = id;
    return result;
  }

  // Debug output of `body` with the level set to `level`.
  template <typename Body>
  std::string CaptureLog(DWORD level, Body&& body) {
    Orvane::SetDebugLevel(level);
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
  }

 private:
  DWORD savedLevel_ = 10;
};

// Compares every field of two summaries.
inline void ExpectSameSummary(const BackupSummary& actual, const BackupSummary& expected) {
  EXPECT_EQ(actual.size, expected.size);
  EXPECT_EQ(actual.backup_time.dwLowDateTime, expected.backup_time.dwLowDateTime);
  EXPECT_EQ(actual.backup_time.dwHighDateTime, expected.backup_time.dwHighDateTime);
  EXPECT_EQ(WString(actual.trojan_name), WString(expected.trojan_name));
  EXPECT_EQ(actual.level, expected.level);
  EXPECT_EQ(actual.hash_flag, expected.hash_flag);
  EXPECT_EQ(std::memcmp(actual.md5, expected.md5, sizeof actual.md5), 0);
  EXPECT_EQ(actual.crc32, expected.crc32);
}

}  // namespace vxtest
