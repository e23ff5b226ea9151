// Restoring backups: where the file goes, what stands in its way, and what a
// damaged or missing archive gives.
#include <gtest/gtest.h>

#include <cstring>

#include "common/settings.h"
#include "path/path.h"
#include "platform/fault.h"
#include "store/store_test_support.h"

namespace vxtest {
namespace {

// The archive's bytes with one byte of an entry's data changed: `offset`
// bytes into the data of the entry whose local header starts at `header`.
std::string Flipped(std::string bytes, size_t header, size_t offset) {
  auto word = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  size_t data = header + 30 + word(header + 26) + word(header + 28);
  bytes[data + offset] ^= 0x55;
  return bytes;
}

class Restore : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    source_ = Win("a\\x.exe");
    PutFile(source_, "the original bytes");
    id_.id = BackUp(source_, &record_);
  }
  HRESULT Run(BOOL overwrite, const WCHAR* folder = nullptr, const WCHAR* name = nullptr) {
    return store_->Restore(&id_, overwrite, folder, name);
  }
  // The files in the folder other than `except` (temporary files left behind).
  std::vector<std::string> Leftovers(const std::string& hostFolder, const std::string& except) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Host(hostFolder), error)) {
      std::string name = entry.path().filename().string();
      if (name != except) names.push_back(name);
    }
    return names;
  }

  WString source_;
  BackupId id_ = {sizeof(BackupId), 0, 0};
  BackupRecord record_;
};

TEST_F(Restore, TargetIsComposedFromTheSourceAndTheCaller) {
  ASSERT_TRUE(DeleteFileW(source_.c_str()));
  WString r = Win("r");
  WString deep = Win("new\\deep");
  struct Case {
    const WCHAR* folder;
    const WCHAR* name;
    WString expected;
  } cases[] = {
      {nullptr, nullptr, Win("a\\x.exe")},
      {r.c_str(), nullptr, Win("r\\x.exe")},
      {r.c_str(), TEXT("y.bin"), Win("r\\y.bin")},
      {nullptr, TEXT("z.bin"), Win("a\\z.bin")},
      {deep.c_str(), nullptr, Win("new\\deep\\x.exe")},  // missing folders are created
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(FALSE, c.folder, c.name), S_OK) << Narrow(c.expected);
    EXPECT_EQ(GetFile(c.expected), "the original bytes");
  }
  EXPECT_TRUE(Leftovers("c/a", "x.exe").size() == 1) << "only z.bin beside x.exe";
  EXPECT_EQ(List().size(), 1u) << "the backup stays";
}

TEST_F(Restore, SomethingAtTheTarget) {
  // A file: kept without overwrite, replaced with it.
  PutFile(source_, "newer file");
  EXPECT_EQ(Run(FALSE), VXBAK_E_TARGET_EXISTS);
  EXPECT_EQ(GetFile(source_), "newer file");
  EXPECT_EQ(Run(TRUE), S_OK);
  EXPECT_EQ(GetFile(source_), "the original bytes");

  // A folder: an empty one is removed (even without overwrite), a full one stays.
  WString folder = Win("r\\x.exe");
  PutFile(folder + TEXT("\\inside"), "x");
  EXPECT_EQ(Run(TRUE, Win("r").c_str()), VXBAK_E_TARGET_FOLDER);
  ASSERT_TRUE(DeleteFileW((folder + TEXT("\\inside")).c_str()));
  EXPECT_EQ(Run(FALSE, Win("r").c_str()), S_OK);
  EXPECT_EQ(GetFile(folder), "the original bytes");
  EXPECT_TRUE(Leftovers("c/r", "x.exe").empty());
}

TEST_F(Restore, WithoutTheBackupOrItsArchive) {
  BackupId missing = {sizeof(BackupId), 0, id_.id + 100};
  EXPECT_EQ(store_->Restore(&missing, TRUE, nullptr, nullptr), VXBAK_E_NO_BACKUP);
  EXPECT_EQ(store_->Restore(nullptr, TRUE, nullptr, nullptr), E_INVALIDARG);
  ASSERT_TRUE(DeleteFileW(ArchiveOf(record_).c_str()));
  EXPECT_EQ(Run(TRUE), VXBAK_E_NO_BACKUP);
  ASSERT_TRUE(CreateDirectoryW(ArchiveOf(record_).c_str(), nullptr));
  EXPECT_EQ(Run(TRUE), VXBAK_E_NO_BACKUP);
}

// Damage anywhere in what a restore needs fails it, and the file at the
// target (a newer one the user kept) is untouched.
TEST_F(Restore, DamagedArchiveLeavesTheTargetAlone) {
  WString archive = ArchiveOf(record_);
  std::string sound = GetFile(archive);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"archive cut short", sound.substr(0, sound.size() / 2)},
      {"no archive at all", std::string(sound.size(), 'x')},
      {"file data changed", Flipped(sound, 0, 14)},
      {"encryption header changed", Flipped(sound, 0, 3)},
      {"info entry changed", Flipped(sound, sound.find("PK\x03\x04", 4), 20)},
  };
  PutFile(source_, "precious newer file");
  for (const Case& c : cases) {
    PutFile(archive, c.bytes);
    EXPECT_EQ(Run(TRUE), VXBAK_E_ARCHIVE_UNREADABLE) << c.what;
    EXPECT_EQ(GetFile(source_), "precious newer file") << c.what;
    EXPECT_TRUE(Leftovers("c/a", "x.exe").empty()) << c.what;
  }
}

TEST_F(Restore, ArchiveUnderAnotherPasswordCannotBeRead) {
  SetVariable("VXBAK_ARCHIVE_PASSWORD", "another password");
  EXPECT_EQ(Run(TRUE, Win("r").c_str()), VXBAK_E_ARCHIVE_UNREADABLE);
  EXPECT_FALSE(Orvane::PathExists(Win("r\\x.exe")));
}

TEST_F(Restore, TargetThatCannotBeReplacedIsMovedAside) {
  VXTEST_REQUIRE_FAULTS();
  PutFile(source_, "file in use");
  vxplat::FailNext("MoveFileExW", ERROR_SHARING_VIOLATION);
  EXPECT_EQ(Run(TRUE), S_OK);
  EXPECT_EQ(GetFile(source_), "the original bytes");
  EXPECT_TRUE(Leftovers("c/a", "x.exe").empty()) << "the old file is deleted (at once, here)";

  // When the restored file cannot take its place, the old one comes back.
  PutFile(source_, "file in use");
  vxplat::FailNext("MoveFileExW", ERROR_SHARING_VIOLATION, 1);  // replacing
  vxplat::FailNext("MoveFileExW", ERROR_ACCESS_DENIED, 3);      // moving the new one in
  EXPECT_EQ(Run(TRUE), VXBAK_E_MOVE_FAILED);
  EXPECT_EQ(GetFile(source_), "file in use");
  EXPECT_TRUE(Leftovers("c/a", "x.exe").empty());
}

TEST_F(Restore, NoTemporaryName) {
  VXTEST_REQUIRE_FAULTS();
  PutFile(source_, "kept");
  vxplat::FailNext("CoCreateGuid", ERROR_OUTOFMEMORY);
  EXPECT_EQ(Run(TRUE), VXBAK_E_ARCHIVE_UNREADABLE);
  vxplat::FailNext("MoveFileExW", ERROR_SHARING_VIOLATION);
  vxplat::FailNext("CoCreateGuid", ERROR_OUTOFMEMORY, 2);  // the second name
  EXPECT_EQ(Run(TRUE), VXBAK_E_NO_TEMP_NAME);
  EXPECT_EQ(GetFile(source_), "kept");
  EXPECT_TRUE(Leftovers("c/a", "x.exe").empty());
}

TEST_F(Restore, LinkAtTheTargetIsReplacedNotFollowed) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  PutFile(Win("outside.txt"), "must stay");
  std::filesystem::remove(Host("c/a/x.exe"));
  std::filesystem::create_symlink(Host("c/outside.txt"), Host("c/a/x.exe"));
  EXPECT_EQ(Run(TRUE), S_OK);
  EXPECT_FALSE(std::filesystem::is_symlink(Host("c/a/x.exe")));
  EXPECT_EQ(GetFile(source_), "the original bytes");
  EXPECT_EQ(GetFile(Win("outside.txt")), "must stay");
#endif
}

}  // namespace
}  // namespace vxtest
