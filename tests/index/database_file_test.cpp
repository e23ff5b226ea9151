// The index database file: created owner-only, set aside with its companion
// files, never overwritten or deleted.
#include "index/database_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "index/index_test_support.h"
#include "platform/fault.h"

namespace Orvane {
namespace {

namespace fs = std::filesystem;

class DatabaseFile : public vxtest::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked before the folder is created.
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(HostFolder());
  }
  // Each file holds the tag and its own suffix, such as "first-wal", so a mixed-up or overwritten
  // file shows in its content.
  void PutAll(const std::string& tag) {
    for (const char* suffix : kSuffixes) PutFile(WinDatabase() + W(suffix), tag + suffix);
  }
  static constexpr const char* kSuffixes[] = {"", "-wal", "-shm", "-journal"};
};

TEST_F(DatabaseFile, NewFileIsOwnerOnlyAndAnExistingOneIsLeftAlone) {
  EXPECT_EQ(PrepareDatabaseFile(WinDatabase()), S_OK);
  ASSERT_TRUE(fs::exists(HostDatabase()));
  EXPECT_EQ(fs::file_size(HostDatabase()), 0u);
  ExpectOwnerOnly(WinDatabase());

  PutFile(WinDatabase(), "kept");
  EXPECT_EQ(PrepareDatabaseFile(WinDatabase()), S_OK);
  EXPECT_EQ(ReadHostFile(HostDatabase()), "kept");
}

// What keeps the engine from using the file is reported as itself.
TEST_F(DatabaseFile, FileThatCannotBeUsedGivesTheCause) {
  fs::create_directories(HostDatabase());
  EXPECT_EQ(PrepareDatabaseFile(WinDatabase()), HRESULT_FROM_WIN32(ERROR_DIRECTORY_NOT_SUPPORTED));
  fs::remove(HostDatabase());
  VXTEST_REQUIRE_FAULTS();
  struct Case {
    const char* what;
    bool exists;
    DWORD error;
  } cases[] = {
      {"a new file on a write-protected volume", false, ERROR_WRITE_PROTECT},
      {"a new file on a full volume", false, ERROR_DISK_FULL},
      {"an existing file without permission", true, ERROR_ACCESS_DENIED},
      {"an existing file on a write-protected volume", true, ERROR_WRITE_PROTECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(HostDatabase());
    if (c.exists) PutFile(WinDatabase(), "kept");
    vxplat::FailNext("CreateFileW", c.error);
    EXPECT_EQ(PrepareDatabaseFile(WinDatabase()), HRESULT_FROM_WIN32(c.error));
    EXPECT_EQ(fs::exists(HostDatabase()), c.exists);
    vxplat::ClearFaults();
  }
}

TEST_F(DatabaseFile, SetAsideMovesTheFileWithItsCompanionsUnderOneFreeName) {
  PutAll("first");
  WString aside;
  ASSERT_EQ(SetDamagedDatabaseAside(WinDatabase(), &aside), S_OK);
  PutAll("second");
  WString again;
  ASSERT_EQ(SetDamagedDatabaseAside(WinDatabase(), &again), S_OK);
  EXPECT_NE(again, aside);

  // The dash in the prefix matches companions left behind, but not the files set aside, whose
  // names go on with ".damaged-".
  EXPECT_TRUE(FilesStartingWith("bakdb.db-").empty());
  EXPECT_FALSE(fs::exists(HostDatabase()));
  // Two rounds of four files make eight, so the second round overwrote nothing.
  ASSERT_EQ(FilesStartingWith("bakdb.db.damaged-").size(), 8u);
  for (const char* suffix : kSuffixes) {
    EXPECT_EQ(GetFile(aside + W(suffix)), std::string("first") + suffix);
    EXPECT_EQ(GetFile(again + W(suffix)), std::string("second") + suffix);
  }
}

TEST_F(DatabaseFile, FailedSetAsidePutsEverythingBack) {
  VXTEST_REQUIRE_FAULTS();
  PutAll("only");
  // The third move fails after two have succeeded, so the files already moved have to be returned
  // to their old names.
  vxplat::FailNext("MoveFileExW", ERROR_SHARING_VIOLATION, 3);  // the shared-memory file
  EXPECT_EQ(SetDamagedDatabaseAside(WinDatabase()), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(FilesStartingWith("bakdb.db.damaged").empty());
  for (const char* suffix : kSuffixes) EXPECT_EQ(GetFile(WinDatabase() + W(suffix)), std::string("only") + suffix);
}

}  // namespace
}  // namespace Orvane
