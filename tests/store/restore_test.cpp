// Restoring backups: where the file goes, what stands in its way, and what a
// damaged or missing archive gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "common/settings.h"
#include "path/path.h"
#include "platform/fault.h"
#include "platform/native.h"
#include "platform/opened_folder.h"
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

// The POSIX layer replaces in one rename (renameat); the move-aside route is
// reached only when that rename fails, as it does for a file in use on
// Windows.
TEST_F(Restore, TargetThatCannotBeReplacedIsMovedAside) {
  VXTEST_REQUIRE_FAULTS();
  PutFile(source_, "file in use");
  vxplat::FailNext("renameat", EBUSY);
  EXPECT_EQ(Run(TRUE), S_OK);
  EXPECT_EQ(GetFile(source_), "the original bytes");
  EXPECT_TRUE(Leftovers("c/a", "x.exe").empty()) << "the old file is deleted (at once, here)";

  // When the restored file cannot take its place, the old one comes back.
  PutFile(source_, "file in use");
  vxplat::FailNext("renameat", EBUSY);       // replacing
  vxplat::FailNext("renameat2", EACCES, 2);  // moving the new one in, after the old one went aside
  EXPECT_EQ(Run(TRUE), VXBAK_E_MOVE_FAILED);
  EXPECT_EQ(GetFile(source_), "file in use");
  EXPECT_TRUE(Leftovers("c/a", "x.exe").empty());
}

// Overwriting is one rename: the move-aside route is not taken when the
// rename works, and when every step fails the old file stays at the target.
TEST_F(Restore, OverwriteReplacesInOneRename) {
  VXTEST_REQUIRE_FAULTS();
  PutFile(source_, "old content");
  vxplat::FailNext("renameat2", EIO);  // would break a move aside
  EXPECT_EQ(Run(TRUE), S_OK);
  EXPECT_EQ(GetFile(source_), "the original bytes");
  vxplat::ClearFaults();

  PutFile(source_, "old content");
  vxplat::FailNext("renameat", EIO);
  vxplat::FailNext("renameat2", EIO);
  EXPECT_EQ(Run(TRUE), VXBAK_E_MOVE_FAILED);
  EXPECT_EQ(GetFile(source_), "old content");
  EXPECT_TRUE(Leftovers("c/a", "x.exe").empty());
}

// The restored file's data are flushed before it takes its name, and the
// folder after: a failure of the first leaves the target alone.
TEST_F(Restore, FlushesTheFileThenTheFolder) {
  VXTEST_REQUIRE_FAULTS();
  PutFile(source_, "old content");
  vxplat::FailNext("FlushFileBuffers", ERROR_IO_DEVICE);
  EXPECT_EQ(Run(TRUE), VXBAK_E_ARCHIVE_UNREADABLE);
  EXPECT_EQ(GetFile(source_), "old content");
  EXPECT_TRUE(Leftovers("c/a", "x.exe").empty());

  vxplat::FailNext("fsync", EIO, 2);  // the file's flush, then the folder's
  EXPECT_EQ(Run(TRUE), VXBAK_E_MOVE_FAILED) << "in place, but not known to be durable";
  EXPECT_EQ(GetFile(source_), "the original bytes");
  EXPECT_TRUE(Leftovers("c/a", "x.exe").empty());
}

// Where the file system has no unnamed files, the temporary file has a name
// that a check recognises, and it is gone after the restore.
TEST_F(Restore, WithoutUnnamedFiles) {
  VXTEST_REQUIRE_FAULTS();
  PutFile(source_, "old content");
  vxplat::FailNext("openat", EOPNOTSUPP);
  EXPECT_EQ(Run(TRUE), S_OK);
  EXPECT_EQ(GetFile(source_), "the original bytes");
  EXPECT_TRUE(Leftovers("c/a", "x.exe").empty());
  vxplat::FailNext("openat", EOPNOTSUPP);
  EXPECT_EQ(Run(FALSE, Win("r").c_str()), S_OK);
  EXPECT_EQ(GetFile(Win("r\\x.exe")), "the original bytes");
  EXPECT_TRUE(Leftovers("c/r", "x.exe").empty());
}

TEST_F(Restore, NoTemporaryName) {
  VXTEST_REQUIRE_FAULTS();
  PutFile(source_, "kept");
  vxplat::FailNext("CoCreateGuid", ERROR_OUTOFMEMORY);
  EXPECT_EQ(Run(TRUE), VXBAK_E_ARCHIVE_UNREADABLE);
  vxplat::FailNext("renameat", EBUSY);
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

// A link on the way to the target that another user owns is not followed
// (the user could point it anywhere root may write); one that root owns is.
TEST_F(Restore, LinksInTheTargetsFolders) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  namespace fs = std::filesystem;
  fs::create_directories(Host("c/shared"));
  fs::create_directories(Host("c/rootonly"));
  fs::create_symlink(Host("c/rootonly"), Host("c/shared/dl"));
  if (!GiveToUser(Host("c/shared"), 1000) || !GiveToUser(Host("c/shared/dl"), 1000)) {
    GTEST_SKIP() << "needs root, to give a link to another user";
  }
  fs::create_symlink(Host("c/rootonly"), Host("c/rootlink"));
  // A root-owned link whose text leads through the foreign one.
  fs::create_symlink(Host("c/shared/dl/sub"), Host("c/rootlink2"));
  fs::create_directories(Host("c/rootonly/sub"));

  struct Case {
    const char* what;
    const char* folder;
    HRESULT result;
    const char* landsIn;  // host path of the restored file, if any
  } cases[] = {
      {"foreign link", "shared\\dl", VXBAK_E_MOVE_FAILED, nullptr},
      {"foreign link, folders to create below it", "shared\\dl\\new\\deeper", VXBAK_E_MOVE_FAILED, nullptr},
      {"root's link through a foreign one", "rootlink2", VXBAK_E_MOVE_FAILED, nullptr},
      {"root's link", "rootlink", S_OK, "c/rootonly/x.exe"},
      {"root's link, folders to create below it", "rootlink\\made", S_OK, "c/rootonly/made/x.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(TRUE, Win(c.folder).c_str()), c.result) << c.what;
    if (c.landsIn != nullptr) {
      EXPECT_EQ(GetFile(W(Host(c.landsIn).c_str())), "the original bytes") << c.what;
      fs::remove(Host(c.landsIn));
    }
    EXPECT_FALSE(fs::exists(Host("c/rootonly/new"))) << c.what;
    EXPECT_TRUE(Leftovers("c/rootonly", "made").size() == 1) << c.what << ": only sub";
    EXPECT_TRUE(Leftovers("c/rootonly/sub", "").empty()) << c.what;
    EXPECT_TRUE(Leftovers("c/shared", "dl").empty()) << c.what;
  }
#endif
}

#if !defined(_WIN32)
std::filesystem::perms PermissionsOf(const std::string& hostPath) {
  return std::filesystem::status(hostPath).permissions() & std::filesystem::perms::mask;
}
#endif

// A folder on the way swapped back and forth with another user's link while
// restores run: every restore either lands in the folder or is refused,
// nothing reaches the link's target, and no temporary file is left anywhere.
TEST_F(Restore, FolderSwappedForALinkMeanwhile) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  namespace fs = std::filesystem;
  fs::create_directories(Host("c/shared/dl"));
  fs::create_directories(Host("c/rootonly"));
  fs::create_symlink(Host("c/rootonly"), Host("c/shared/dl.link"));
  if (!GiveToUser(Host("c/shared/dl.link"), 1000)) GTEST_SKIP() << "needs root, to give a link to another user";
  std::atomic<bool> stop{false};
  std::thread swapper([&]() {
    std::error_code ignored;
    while (!stop) {
      fs::rename(Host("c/shared/dl"), Host("c/shared/dl.dir"), ignored);
      fs::rename(Host("c/shared/dl.link"), Host("c/shared/dl"), ignored);
      std::this_thread::yield();
      fs::rename(Host("c/shared/dl"), Host("c/shared/dl.link"), ignored);
      fs::rename(Host("c/shared/dl.dir"), Host("c/shared/dl"), ignored);
    }
  });
  std::set<HRESULT> results;
  for (int i = 0; i < 400; ++i) results.insert(Run(TRUE, Win("shared\\dl").c_str()));
  stop = true;
  swapper.join();
  for (HRESULT result : results) {
    EXPECT_TRUE(result == S_OK || result == VXBAK_E_MOVE_FAILED || result == VXBAK_E_ARCHIVE_UNREADABLE)
        << std::hex << result;
  }
  EXPECT_TRUE(Leftovers("c/rootonly", "").empty()) << "nothing reached the link's target";
  for (const char* folder : {"c/shared/dl", "c/shared/dl.dir"}) {
    for (const std::string& name : Leftovers(folder, "x.exe")) ADD_FAILURE() << folder << ": " << name;
  }
#endif
}

// Never more open than the archive records (the owner's read and write, no
// write when read-only), whatever the file's mode was: the archive keeps no
// group, other or execute bits, so none come back.
TEST_F(Restore, PermissionsOfTheRestoredFile) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    fs::perms before;
    bool readOnly;
    fs::perms after;
  } cases[] = {
      {"private file", fs::perms::owner_read | fs::perms::owner_write, false,
       fs::perms::owner_read | fs::perms::owner_write},
      {"file everyone reads", fs::perms(0644), false, fs::perms::owner_read | fs::perms::owner_write},
      {"tool", fs::perms(0750), false, fs::perms::owner_read | fs::perms::owner_write},
      {"read-only file", fs::perms(0444), true, fs::perms::owner_read},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = std::to_string(n++);
    name.insert(name.begin(), 'p');
    WString file = Win(("perm\\" + name).c_str());
    PutFile(file, name);
#if !defined(_WIN32)
    fs::permissions(Host("c/perm/" + name), c.before);
#endif
    if (c.readOnly) {
      ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY)) << c.what;
    }
    BackupId id = {sizeof(BackupId), 0, BackUp(file)};
    EXPECT_EQ(store_->Restore(&id, FALSE, Win("restored").c_str(), nullptr), S_OK) << c.what;
    WString restored = Win(("restored\\" + name).c_str());
    EXPECT_EQ(GetFile(restored), name) << c.what;
    DWORD attributes = GetFileAttributesW(restored.c_str());
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly) << c.what;
#if !defined(_WIN32)
    EXPECT_EQ(PermissionsOf(Host("c/restored/" + name)), c.after) << c.what;
#endif
  }
}

class RestoreChild : public StoreTest {
 protected:
  // The child works in its parent's quarantine: no folder of its own.
  void SetUp() override {}
  void TearDown() override {}
};

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Restores the parent's backup over and over until a timer ends the process
// in the middle of one.
TEST_F(RestoreChild, DISABLED_RestoreUntilKilled) {
  std::mt19937 random(static_cast<unsigned>(std::stoul(Variable("VXTEST_CRASH_SEED"))));
  if (Variable("VXTEST_NO_UNNAMED") == "1" && vxplat::FaultsAvailable()) vxplat::FailNext("openat", EOPNOTSUPP);
  std::thread killer([delay = 5 + random() % 150]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::_Exit(3);
  });
  killer.detach();
  Orvane::ComPtr<IQVFileBackup> store;
  QVBakCreateObject(IID_IQVFileBackup, reinterpret_cast<void**>(store.Put()), 0);
  BackupId id = {sizeof(BackupId), 0, std::stoll(Variable("VXTEST_RESTORE_ID"))};
  WString folder = W(Variable("VXTEST_RESTORE_FOLDER").c_str());
  for (;;) {
    store->Restore(&id, TRUE, folder.c_str(), nullptr);
    if (Variable("VXTEST_NO_UNNAMED") == "1" && vxplat::FaultsAvailable()) vxplat::FailNext("openat", EOPNOTSUPP);
  }
}

int RunRestoreChild() {
#if defined(_WIN32)
  WString self;
  Orvane::HostProgramPath(self);
  std::string program = Narrow(self);
  std::string command = "\"\"" + program +
                        "\" --gtest_also_run_disabled_tests --gtest_filter=RestoreChild.DISABLED_RestoreUntilKilled "
                        ">NUL 2>&1\"";
#else
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string command = "\"" + program +
                        "\" --gtest_also_run_disabled_tests --gtest_filter=RestoreChild.DISABLED_RestoreUntilKilled "
                        ">/dev/null 2>&1";
#endif
  return std::system(command.c_str());
}

// A restore killed at any point leaves nothing in the target's folder but
// the target and, rarely, files under the temporary names a check
// recognises: on Linux the temporary file has no name until it is whole;
// where the file system has no unnamed files it has such a name from the
// start.
TEST_F(Restore, KilledMidWayLeavesNothingBeside) {
  if (vxplat::RunningUnderWine()) {
    GTEST_SKIP()
        << "under Wine a process ended from one of its threads can hang in its exit; runs on Linux and Windows";
  }
  std::string big(6 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : big) c = static_cast<char>(random());
  WString file = Win("big\\payload.bin");
  PutFile(file, big);
  LONGLONG id = BackUp(file);
  SetVariable("VXTEST_RESTORE_ID", std::to_string(id).c_str());
  SetVariable("VXTEST_RESTORE_FOLDER", Narrow(Win("out")).c_str());
  for (const char* unnamed : {"0", "1"}) {
    if (std::string(unnamed) == "1" && !vxplat::FaultsAvailable()) continue;
    SetVariable("VXTEST_NO_UNNAMED", unnamed);
    int kills = 0;
    std::vector<std::string> left;
    for (int run = 0; run < 12; ++run) {
      SetVariable("VXTEST_CRASH_SEED", std::to_string(run + 1).c_str());
      if (RunRestoreChild() != 0) ++kills;
      for (const std::string& name : Leftovers("c/out", "payload.bin")) left.push_back(name);
      if (Orvane::PathExists(Win("out\\payload.bin"))) {
        EXPECT_EQ(GetFile(Win("out\\payload.bin")), big) << "a restored file is whole";
      }
    }
    EXPECT_GT(kills, 0) << "the children were to die mid-work";
    // With unnamed files only a kill between giving the whole file its
    // temporary name and the rename over the target leaves something.
    for (const std::string& name : left) {
      EXPECT_TRUE(vxplat::IsTemporaryName(W(name.c_str()).c_str())) << "left behind: " << name;
    }
    // A kill in the copy or its flush, where nearly all of the time goes,
    // leaves nothing; the rename after the link may wait on a busy disk, so
    // a loaded machine sees more of those than an idle one.
    if (std::string(unnamed) == "0") {
      EXPECT_LE(left.size() * 2, static_cast<size_t>(kills)) << left.size() << " left by " << kills << " kills";
    }
    std::filesystem::remove_all(Host("c/out"));
  }
}

}  // namespace
}  // namespace vxtest
