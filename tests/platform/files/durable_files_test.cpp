// Making names durable and working inside one opened folder:
// MOVEFILE_WRITE_THROUGH, FlushFileBuffers on a folder, and OpenedFolder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "files_test_util.h"
#include "platform/fault.h"
#include "platform/opened_folder.h"
#include "support/temp_drive.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;

// Checks durable moves, folder flushes and the placing of files through an OpenedFolder, acting on
// Windows paths from Win and looking at names and permissions through the host paths from Host.
// Faults set with FailNext make a chosen fsync or openat fail, which shows how often a call
// flushes and which way it takes. The OpenedFolder tests follow its order of calls: Open yields
// the last name of the path, CreateTemporary gives a handle to write to, and PlaceTemporary or
// DiscardTemporary ends the temporary file.
class Durable : public TempDriveTest {
 protected:
  // A set makes comparisons independent of the order in which the host lists a folder. With the
  // error code, a folder that cannot be opened gives an empty set instead of an exception, the
  // same answer as an empty folder.
  std::set<std::string> Names(const std::string& hostFolder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Host(hostFolder), error)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

// The folders of a write-through move are flushed (the seam's fsync is
// reached once per folder), and a failed flush fails the call, the move
// being done.
TEST_F(Durable, MoveWriteThroughFlushesTheFolders) {
  VXTEST_POSIX_LAYER_ONLY("counts the layer's own fsync calls");
  if (!vxplat::FaultsAvailable()) GTEST_SKIP() << "no fault seam on this platform";
  // Made before a fault is set, so that nothing done here counts towards a row's fsync number.
  CreateDirectoryW(Win("sub").c_str(), nullptr);
  struct Case {
    const char* what;
    const char* to;
    DWORD flags;
    // Counted from 1 after FailNext. A number one past the expected flushes proves there are no
    // more of them: in the same folder, failing the 1st fsync fails the move but failing the 2nd
    // does not, so there is exactly one; across two folders the 2nd still matters and the 3rd does
    // not.
    int failingFsync;  // 0: none fails
    bool succeeds;
  } cases[] = {
      {"same folder: its flush fails", "b.txt", MOVEFILE_WRITE_THROUGH, 1, false},
      {"same folder: flushed once", "b.txt", MOVEFILE_WRITE_THROUGH, 2, true},
      {"other folder: the source's flush fails", "sub\\b.txt", MOVEFILE_WRITE_THROUGH, 2, false},
      {"other folder: both flushed", "sub\\b.txt", MOVEFILE_WRITE_THROUGH, 3, true},
      {"replacing: the flush fails", "old.txt", MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING, 1, false},
      {"without the flag nothing is flushed", "b.txt", 0, 1, true},
  };
  for (const auto& c : cases) {
    // Both files are made anew for each row, because the previous move took a.txt away and may
    // have replaced old.txt. This comes before FailNext, so it uses up no fault.
    PutFile(Win("a.txt"), "moved");
    PutFile(Win("old.txt"), "old");
    if (c.failingFsync > 0) vxplat::FailNext("fsync", EIO, c.failingFsync);
    SetLastError(0);
    EXPECT_EQ(MoveFileExW(Win("a.txt").c_str(), Win(c.to).c_str(), c.flags) != FALSE, c.succeeds) << c.what;
    if (!c.succeeds) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE)) << c.what;
    }
    EXPECT_EQ(GetFile(Win(c.to)), "moved") << c.what << ": the move itself is done";
    // A row that succeeds leaves its fault waiting for an fsync that did not come; left in place,
    // it would strike during a later row.
    vxplat::ClearFaults();
    // Two rows in succession move to b.txt without MOVEFILE_REPLACE_EXISTING, so a target left
    // behind would make the second fail for the wrong reason.
    DeleteFileW(Win(c.to).c_str());
  }
}

TEST_F(Durable, FlushFileBuffersOnAFolder) {
  CreateDirectoryW(Win("folder").c_str(), nullptr);
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  UniqueHandle writable(CreateFileW(Win("folder").c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(writable.Valid());
  if (!FlushFileBuffers(writable.Get())) {
    if (!WineDiffers("Wine does not flush a folder handle")) ADD_FAILURE() << "error " << GetLastError();
  }
  // The first handle is still open with write access, so this one has to share writing or the open
  // would be refused.
  UniqueHandle readable(CreateFileW(Win("folder").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(readable.Valid());
  // A refusal must carry the access error; success is accepted under Wine alone.
  if (!FlushFileBuffers(readable.Get())) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  } else if (!WineDiffers("Wine flushes a folder handle opened for reading")) {
    ADD_FAILURE() << "flushing needs write access, as on Windows";
  }
  if (vxplat::FaultsAvailable()) {
    vxplat::FailNext("fsync", EIO);
    EXPECT_FALSE(FlushFileBuffers(writable.Get())) << "the folder's fsync is the flush";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
  }
}

// A temporary name is the fixed prefix, 32 lower-case hex digits and ".tmp". The false rows break
// one part at a time: case, length (31 digits), a letter beyond f, the prefix; empty and null
// names are answered with false too.
TEST(TemporaryNames, Recognised) {
  struct Case {
    const WCHAR* name;
    bool temporary;
  } cases[] = {
      {TEXT(".vxbak-restore-0123456789abcdef0123456789abcdef.tmp"), true},
      {TEXT(".vxbak-restore-0123456789ABCDEF0123456789abcdef.tmp"), false},  // made in lower case only
      {TEXT(".vxbak-restore-0123456789abcdef0123456789abcde.tmp"), false},   // a digit short
      {TEXT(".vxbak-restore-0123456789abcdef0123456789abcdeg.tmp"), false},
      {TEXT("x.exe.0123456789abcdef0123456789abcdef"), false},
      {TEXT(""), false},
      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(vxplat::IsTemporaryName(c.name), c.temporary);
  WString made;
  vxplat::OpenedFolder folder;
  // Names can be made before a folder is opened. Checking a made name ties the maker to the
  // recogniser: if their patterns drifted apart, leftovers would no longer be recognised.
  ASSERT_EQ(folder.NewTemporaryName(made), 0u);
  EXPECT_TRUE(vxplat::IsTemporaryName(made.c_str()));
}

// What the restore does with one opened folder: a temporary file written,
// then placed without or with replacing, or discarded.
TEST_F(Durable, TemporaryFilePlacedInTheOpenedFolder) {
  PutFile(Win("t\\taken.txt"), "old");
  vxplat::OpenedFolder folder;
  WString name;
  ASSERT_EQ(folder.Open(Win("t\\TAKEN.TXT").c_str(), false, name), 0u);
#if !defined(_WIN32)
  EXPECT_EQ(name, TEXT("taken.txt")) << "the name that exists, as every lookup matches it";
#endif

  // Leaves the handle open: the placing and discarding calls take no handle, as the folder itself
  // keeps track of its temporary file.
  auto write = [&](const char* bytes, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE file = INVALID_HANDLE_VALUE;
    EXPECT_EQ(folder.CreateTemporary(attributes, file), 0u);
    DWORD put = 0;
    EXPECT_TRUE(WriteFile(file, bytes, static_cast<DWORD>(std::string(bytes).size()), &put, nullptr));
    EXPECT_TRUE(FlushFileBuffers(file));
  };
  write("new");
  EXPECT_TRUE(folder.HasTemporary());
  DWORD refused = folder.PlaceTemporary(TEXT("taken.txt"), false);
  EXPECT_TRUE(refused == ERROR_FILE_EXISTS || refused == ERROR_ALREADY_EXISTS) << refused;
  EXPECT_EQ(GetFile(Win("t\\taken.txt")), "old");
  EXPECT_TRUE(folder.HasTemporary()) << "still waiting for a name";
  // The same temporary file as in the refused attempt, not written again, so a refusal must leave
  // its bytes intact.
  EXPECT_EQ(folder.PlaceTemporary(TEXT("taken.txt"), true), 0u);
  EXPECT_FALSE(folder.HasTemporary());
  EXPECT_EQ(GetFile(Win("t\\taken.txt")), "new");

  // The read-only attribute is given at creation, yet the handle that created the file can still
  // write to it.
  write("fresh", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(folder.PlaceTemporary(TEXT("fresh.txt"), false), 0u);
  EXPECT_EQ(GetFile(Win("t\\fresh.txt")), "fresh");
  EXPECT_NE(GetFileAttributesW(Win("t\\fresh.txt").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

  write("dropped");
  folder.DiscardTemporary();
  EXPECT_EQ(Names("c/t"), (std::set<std::string>{"fresh.txt", "taken.txt"}));
  EXPECT_EQ(folder.PlaceTemporary(TEXT("x.txt"), false), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Names inside the folder only.
  DWORD attributes = 0;
  // Refused although the path leads back to a file inside the folder: a name with separators or
  // ".." is not resolved at all.
  EXPECT_EQ(folder.Attributes(TEXT("..\\t\\taken.txt"), attributes), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(folder.Attributes(TEXT(".."), attributes), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(folder.Attributes(TEXT("missing"), attributes), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// On Linux the temporary file has no name until it is placed; where the file
// system cannot make one (the seam's EOPNOTSUPP) it has a recognisable name.
TEST_F(Durable, TemporaryFileHasNoNameUntilPlaced) {
  VXTEST_POSIX_LAYER_ONLY("unnamed files (O_TMPFILE)");
  if (!vxplat::FaultsAvailable()) GTEST_SKIP() << "no fault seam on this platform";
  CreateDirectoryW(Win("t").c_str(), nullptr);
  for (bool unnamed : {true, false}) {
    vxplat::OpenedFolder folder;
    WString name;
    ASSERT_EQ(folder.Open(Win("t\\x.bin").c_str(), false, name), 0u);
    // Set after Open, so that the openat that fails is the one making the unnamed file and not one
    // used to reach the folder.
    if (!unnamed) vxplat::FailNext("openat", EOPNOTSUPP);
    HANDLE file = INVALID_HANDLE_VALUE;
    ASSERT_EQ(folder.CreateTemporary(0, file), 0u);
    std::set<std::string> seen = Names("c/t");
    if (unnamed) {
      EXPECT_TRUE(seen.empty());
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_TRUE(vxplat::IsTemporaryName(W(seen.begin()->c_str()).c_str())) << *seen.begin();
    }
    EXPECT_EQ(folder.PlaceTemporary(name.c_str(), true), 0u);
    EXPECT_EQ(Names("c/t"), (std::set<std::string>{"x.bin"}));
    // 0077 covers the bits of group and others, so neither way of making the file may grant them
    // anything.
    EXPECT_EQ(PermissionsOf(Host("c/t/x.bin")) & fs::perms(0077), fs::perms::none) << "owner only";
    DeleteFileW(Win("t\\x.bin").c_str());
  }
}

// The rows build on each other: a\b is missing at first and stays so without the create flag, is
// then made, and is last found under another case. The final name x need not exist.
TEST_F(Durable, OpeningTheFolder) {
  PutFile(Win("file.txt"), "x");
  struct Case {
    const char* what;
    const char* path;
    bool create;
    DWORD error;
  } cases[] = {
      {"existing folder", "a\\b\\x", false, ERROR_PATH_NOT_FOUND},
      {"missing folders created", "a\\b\\x", true, 0},
      {"then found", "A\\B\\x", false, 0},
      {"a file on the way", "file.txt\\x", true, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    vxplat::OpenedFolder folder;
    WString name;
    EXPECT_EQ(folder.Open(Win(c.path).c_str(), c.create, name), c.error) << c.what;
  }
  EXPECT_TRUE(fs::is_directory(Host("c/a/b")));
}

// Links on the way are followed when the caller or root owns them; a link
// of another user (as one planted in a shared folder) stops the opening,
// also when it is reached through a trusted link, and nothing is created
// beyond it.
TEST_F(Durable, LinksOnTheWay) {
#if defined(_WIN32)
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  fs::create_directories(Host("c/shared"));
  fs::create_directories(Host("c/target/inner"));
  fs::create_symlink(Host("c/target"), Host("c/shared/foreign"));
  fs::create_symlink("../c/target", Host("c/relative"));
  // The link itself belongs to whoever runs the test, but its target passes through
  // shared/foreign, so the owner has to be checked for links met while following another.
  fs::create_symlink(Host("c/shared/foreign/inner"), Host("c/through"));
  fs::create_symlink(Host("c/loop2"), Host("c/loop1"));
  fs::create_symlink(Host("c/loop1"), Host("c/loop2"));
  // Changing an owner needs root. The other links keep the owner they were made with.
  if (!GiveToUser(Host("c/shared"), 1000) || !GiveToUser(Host("c/shared/foreign"), 1000)) {
    GTEST_SKIP() << "needs root, to give a link to another user";
  }
  struct Case {
    const char* what;
    const char* path;
    DWORD error;
  } cases[] = {
      {"another user's link", "shared\\foreign\\x", vxplat::kErrorStoppedOnLink},
      {"another user's link, folders to create beyond it", "shared\\foreign\\new\\x", vxplat::kErrorStoppedOnLink},
      {"root's link through another user's", "through\\x", vxplat::kErrorStoppedOnLink},
      {"root's relative link", "relative\\inner\\x", 0},
      {"a loop of links", "loop1\\x", ERROR_CANT_RESOLVE_FILENAME},
  };
  for (const auto& c : cases) {
    vxplat::OpenedFolder folder;
    WString name;
    // The create flag is set in every row, so a stopped opening must stop before it makes folders;
    // "new" beyond the foreign link is the one that would show it.
    EXPECT_EQ(folder.Open(Win(c.path).c_str(), true, name), c.error) << c.what;
    if (c.error == 0) {
      HANDLE file = INVALID_HANDLE_VALUE;
      ASSERT_EQ(folder.CreateTemporary(0, file), 0u);
      EXPECT_EQ(folder.PlaceTemporary(name.c_str(), false), 0u);
      EXPECT_TRUE(fs::exists(Host("c/target/inner/x"))) << c.what << ": written through the link";
    }
  }
  // Where the first two rows would have left something, had the foreign link been followed.
  EXPECT_FALSE(fs::exists(Host("c/target/new")));
  EXPECT_FALSE(fs::exists(Host("c/target/x")));
#endif
}

}  // namespace
}  // namespace vxtest
