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

#include "common/com_ptr.h"
#include "common/settings.h"
#include "log/debug_log.h"
#include "record/records.h"
#include "support/quarantine_test.h"
#include "vxdb/vxdb_loader.h"

namespace vxtest {

class IndexTest : public QuarantineTest {
 protected:
  void SetUp() override {
    QuarantineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetVariable("VXBAK_CONNECTION_TAG", nullptr);
    savedLevel_ = Orvane::DebugLevel();
  }
  void TearDown() override {
    Orvane::SetDebugLevel(savedLevel_);
    QuarantineTest::TearDown();
  }

  std::string HostFolder() const { return HostQuarantine(); }
  std::string HostDatabase() const { return HostQuarantine("bakdb.db"); }
  WString WinDatabase() const { return InQuarantine("bakdb.db"); }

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
  // "a|b|c" lines) and error text. Tests that use it start with
  // VXTEST_REQUIRE_SQLITE_TOOL().
  std::string Sqlite(const std::string& sql) const {
    std::string script = Host("query.sql");
    std::string output = Host("query.out");
    std::ofstream(script) << sql << "\n";
    std::string command = "sqlite3 -batch '" + HostDatabase() + "' < '" + script + "' > '" + output + "' 2>&1";
    int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << ReadHostFile(output);
    return ReadHostFile(output);
  }

  // Runs `sql` on the index file through a connection of its own to vxdb.dll,
  // as another program would: the first column of its first row as an integer
  // (0 without one), or a negative HRESULT.
  int QueryIndex(const WString& sql) const {
    VxdbModule module;
    EXPECT_TRUE(module.Loaded());
    if (!module.Loaded()) return E_FAIL;
    void* object = nullptr;
    EXPECT_EQ(module.Create(&IID_IDbConnection, &object), S_OK);
    if (object == nullptr) return E_FAIL;
    Orvane::ComPtr<IDbConnection> connection(static_cast<IDbConnection*>(object));
    HRESULT opened =
        connection->Open(WinDatabase().c_str(), Orvane::kDefaultConnectionTag, sizeof Orvane::kDefaultConnectionTag);
    EXPECT_EQ(opened, S_OK);
    if (FAILED(opened)) return opened;
    Orvane::ComPtr<IDbStatement> statement;
    HRESULT prepared = connection->Prepare(sql.c_str(), statement.Put());
    EXPECT_EQ(prepared, S_OK);
    return FAILED(prepared) ? prepared : statement->QueryInt();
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
  // Checks that captured debug output starts with `prefix`. Where debug output
  // goes to a debugger rather than to standard error (Windows), the check is
  // skipped with the reason and the test goes on.
  static void ExpectLogStartsWith(const std::string& log, const char* prefix) {
    testing::internal::CaptureStderr();
    OutputDebugStringW(TEXT("probe"));
    if (testing::internal::GetCapturedStderr().find("probe") == std::string::npos) {
      GTEST_SKIP() << "debug output goes to a debugger here, not to standard error";
    }
    EXPECT_EQ(log.rfind(prefix, 0), 0u) << log;
  }

 private:
  DWORD savedLevel_ = 10;
};

// The sqlite3 tool runs on the Linux leg; the index file is the same there.
#if defined(_WIN32)
#define VXTEST_REQUIRE_SQLITE_TOOL() \
  GTEST_SKIP() << "the sqlite3 tool runs on the Linux leg; the index file is the same there"
#else
#define VXTEST_REQUIRE_SQLITE_TOOL() \
  do {                               \
  } while (0)
#endif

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
