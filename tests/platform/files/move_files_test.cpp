// Moving, copying and deleting: MoveFileExW and its flags, MoveFileW,
// CopyFileW.
#include <gtest/gtest.h>

#include <filesystem>

#include "files_test_util.h"
#include "support/temp_drive.h"

namespace vxtest {
namespace {

// Moves, copies and deletes files on the temporary drive and then checks both ends: what the new
// name holds, and whether the old name is gone or, after a refusal, still has its data. The
// fixture's helpers take names relative to that drive and turn them into full Windows paths.
// Checks that rest on the host's behaviour run for the POSIX layer alone, and where Wine is known
// to answer differently a check is loosened or left out. Last errors are read directly after the
// refused call, before another call can replace them.
class Moves : public TempDriveTest {
 protected:
  // Holds for folders as well as files. A failure of the call for whatever reason counts as
  // missing.
  bool Exists(const char* relative) { return GetFileAttributesW(Win(relative).c_str()) != INVALID_FILE_ATTRIBUTES; }
  BOOL Move(const char* from, const char* to, DWORD flags) {
    // The string made by Win(to) lives until the whole call expression ends, so its pointer stays
    // valid during the move. A null name is handed on as null, which the delete-at-reboot form
    // needs.
    return MoveFileExW(Win(from).c_str(), to != nullptr ? Win(to).c_str() : nullptr, flags);
  }
};

TEST_F(Moves, FlagsOfMoveFileEx) {
  struct Case {
    const char* what;
    const char* to;
    bool targetExists;
    DWORD flags;
    bool succeeds;
    // Compared only when the row expects a refusal.
    DWORD error;
  } cases[] = {
      {"to a new name", "new.txt", false, 0, true, 0},
      {"onto a file", "old.txt", true, 0, false, ERROR_ALREADY_EXISTS},
      {"onto a file, replacing", "old.txt", true, MOVEFILE_REPLACE_EXISTING, true, 0},
      {"into another folder", "sub\\moved.txt", false, MOVEFILE_COPY_ALLOWED, true, 0},
      {"into a missing folder", "none\\moved.txt", false, 0, false, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // Written anew for each row, as a successful move has taken it away.
    PutFile(Win("source.txt"), "source");
    if (c.targetExists) PutFile(Win(c.to), "target");
    // Unchecked on purpose: from the second row on the folder exists and the call fails.
    CreateDirectoryW(Win("sub").c_str(), nullptr);
    // Without this the failed CreateDirectoryW above could leave ERROR_ALREADY_EXISTS, the very
    // error the "onto a file" row expects from the move.
    SetLastError(0);
    EXPECT_EQ(Move("source.txt", c.to, c.flags) != FALSE, c.succeeds) << c.what;
    if (c.succeeds) {
      EXPECT_FALSE(Exists("source.txt")) << c.what;
      EXPECT_EQ(GetFile(Win(c.to)), "source") << c.what;
    } else {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
      EXPECT_EQ(GetFile(Win("source.txt")), "source") << c.what;
      if (c.targetExists) {
        EXPECT_EQ(GetFile(Win(c.to)), "target") << c.what;
      }
    }
    // Clears the target for the next row. In the last row there is nothing to delete, and the
    // failure does not matter.
    DeleteFileW(Win(c.to).c_str());
  }
}

TEST_F(Moves, ReplacingNeitherReadOnlyFilesNorFolders) {
  PutFile(Win("source.txt"), "source");
  PutFile(Win("locked.txt"), "locked");
  ASSERT_TRUE(SetFileAttributesW(Win("locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  // The refusal is expected only where the probe finds that read-only files keep writers out.
  // Otherwise the move is not tried at all, so both files are still there for the steps below.
  if (ReadOnlyKeepsWritersOut(Win("probe.txt"))) {
    EXPECT_FALSE(Move("source.txt", "locked.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  ASSERT_TRUE(CreateDirectoryW(Win("folder").c_str(), nullptr));
  // The replace flag covers files only, and a folder in the way gives access denied rather than
  // "already exists".
  EXPECT_FALSE(Move("source.txt", "folder", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetFile(Win("source.txt")), "source");
  // A read-only file itself may be moved.
  EXPECT_TRUE(Move("locked.txt", "moved.txt", 0));
  DWORD moved = GetFileAttributesW(Win("moved.txt").c_str());
  if (WineDiffers("Wine sets the archive bit of a file it moves")) moved &= ~FILE_ATTRIBUTE_ARCHIVE;
  // Compared as a whole: setting read-only above replaced the archive bit of the new file, and the
  // move must not bring it back.
  EXPECT_EQ(moved, FILE_ATTRIBUTE_READONLY);
}

TEST_F(Moves, DelayUntilRebootWithoutNewNameDeletesAtOnce) {
  VXTEST_POSIX_LAYER_ONLY("deleting at once what Windows deletes at the next start");
  PutFile(Win("in-use.txt"), "still readable");
  // Opened before the deletion, since the name cannot be opened afterwards. The open handle keeps
  // the data alive.
  UniqueHandle open(OpenForReading(Win("in-use.txt")));
  ASSERT_TRUE(Move("in-use.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_FALSE(Exists("in-use.txt"));
  char buffer[32];
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(open.Get(), buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "still readable");  // whoever has it open keeps it
  // The name is free at once, even while the handle is still open.
  EXPECT_FALSE(Move("in-use.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Moves, FoldersMoveWithTheirContent) {
  PutFile(Win("tree\\a\\x.txt"), "x");
  ASSERT_TRUE(CreateDirectoryW(Win("busy").c_str(), nullptr));
  // Refused although "busy" is empty. POSIX rename would replace an empty folder, so its success
  // cannot simply be passed on.
  EXPECT_FALSE(Move("tree", "busy", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(Move("tree", "moved", 0));
  EXPECT_EQ(GetFile(Win("moved\\a\\x.txt")), "x");
  EXPECT_FALSE(Exists("tree"));
}

TEST_F(Moves, ChangingOnlyTheCase) {
  PutFile(Win("Name.TXT"), "x");
  // The new name leads to the file being moved. That must not count as a target in the way, even
  // without the replace flag.
  ASSERT_TRUE(Move("name.txt", "NAME.txt", 0));
  // A search gives the name as stored, whereas opening by name would succeed in either case and
  // prove nothing.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Win("*.txt").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  FindClose(search);
  if (!WineDiffers("Wine keeps the old case of a name when only its case changes")) {
    EXPECT_EQ(WString(found.cFileName), W("NAME.txt"));
  }
}

TEST_F(Moves, AcrossFileSystemsOnlyWhenCopyingIsAllowed) {
  VXTEST_POSIX_LAYER_ONLY("a drive mapped onto another host file system");
  std::error_code error;
  const std::filesystem::path other = "/dev/shm";
  if (!std::filesystem::is_directory(other, error)) GTEST_SKIP() << "no second file system (/dev/shm) to move to";
  std::filesystem::path folder = other / ("vxbak-test-" + std::filesystem::path(Host("")).filename().string());
  std::filesystem::create_directory(folder, error);
  if (error) GTEST_SKIP() << "cannot write to /dev/shm";
  // The folder lies outside the temporary drive, so a destructor removes it on every way out,
  // including the returns made by ASSERT and GTEST_SKIP. The handles opened below are declared
  // later and so close first.
  struct Cleanup {
    std::filesystem::path folder;
    ~Cleanup() {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  } cleanup{folder};
  SetVariable("VXBAK_DRIVES", ("C=" + Host("c") + ";E=" + folder.string()).c_str());
  PutFile(Win("far.txt"), "far away");
  PutFile(W("E:\\probe"), "");
  UniqueHandle here(OpenForReading(Win("far.txt"))), there(OpenForReading(W("E:\\probe")));
  BY_HANDLE_FILE_INFORMATION a, b;
  ASSERT_TRUE(GetFileInformationByHandle(here.Get(), &a) && GetFileInformationByHandle(there.Get(), &b));
  // Equal serial numbers mean that a plain rename would do, and the refusal expected below would
  // not come.
  if (a.dwVolumeSerialNumber == b.dwVolumeSerialNumber) GTEST_SKIP() << "/dev/shm is on the same file system";

  // The refused move must leave far.txt in place, as the next call moves it again.
  EXPECT_FALSE(MoveFileExW(Win("far.txt").c_str(), W("E:\\far.txt").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  ASSERT_TRUE(MoveFileExW(Win("far.txt").c_str(), W("E:\\far.txt").c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetFile(W("E:\\far.txt")), "far away");
  EXPECT_FALSE(Exists("far.txt"));
  ASSERT_TRUE(MoveFileW(W("E:\\far.txt").c_str(), Win("back.txt").c_str()));  // MoveFileW may copy
  EXPECT_EQ(GetFile(Win("back.txt")), "far away");
}

TEST_F(Moves, CopyKeepsContentAttributesAndWriteTime) {
  PutFile(Win("src.txt"), "content");
  FILETIME written;
  {
    // The inner scope closes this handle before the file is made read-only and copied.
    UniqueHandle file(OpenForWriting(Win("src.txt"), OPEN_EXISTING));
    written.dwLowDateTime = 0x12345600;
    written.dwHighDateTime = 0x01D5A000;
    // The time is not a whole number of seconds, so a copy that dropped the fraction would fail
    // the exact comparison below, as would one stamped with the time of copying.
    ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &written));
  }
  ASSERT_TRUE(SetFileAttributesW(Win("src.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CopyFileW(Win("src.txt").c_str(), Win("copy.txt").c_str(), TRUE));
  EXPECT_EQ(GetFile(Win("copy.txt")), "content");
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(Win("copy.txt").c_str(), GetFileExInfoStandard, &data));
  // The source has the read-only bit alone, and the copy gains the archive bit as a newly written
  // file.
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
  EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);

  // Overwriting: refused where asked, and onto a read-only target.
  PutFile(Win("other.txt"), "other");
  if (ReadOnlyKeepsWritersOut(Win("probe.txt"))) {
    // copy.txt took over the read-only bit from src.txt, so overwriting is refused even though the
    // last argument allows it.
    EXPECT_FALSE(CopyFileW(Win("other.txt").c_str(), Win("copy.txt").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  PutFile(Win("plain.txt"), "plain");
  EXPECT_FALSE(CopyFileW(Win("other.txt").c_str(), Win("plain.txt").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  ASSERT_TRUE(CopyFileW(Win("other.txt").c_str(), Win("plain.txt").c_str(), FALSE));
  EXPECT_EQ(GetFile(Win("plain.txt")), "other");
  EXPECT_FALSE(CopyFileW(Win("missing.txt").c_str(), Win("x.txt").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace vxtest
