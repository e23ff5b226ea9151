// Attributes: directory and read-only from the file mode, hidden and system
// where the file system keeps extended attributes, and the permission bits
// new files inherit from their folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "files_test_util.h"
#include "support/temp_drive.h"

namespace vxtest {
namespace {

namespace fs = std::filesystem;

// Sets attributes through the Win32 calls, reads them back, and where the POSIX layer is under
// test compares the result with the host file's permission bits. The fixture's temporary drive
// gives one file two names, so that Win("f.txt") is reached from the host side as Host("c/f.txt").
// Tests that need bits beyond the file mode ask KeepsExtraBits first and skip when it says no. The
// last test sets folder permissions on the host before creating anything inside, because what is
// created there takes its bits from the folder.
class Attributes : public TempDriveTest {
 protected:
  // Returns INVALID_FILE_ATTRIBUTES on failure and leaves the last error for the caller, who must
  // read it before making another call.
  DWORD AttributesOf(const char* relative) { return GetFileAttributesW(Win(relative).c_str()); }
  // Whether hidden and system bits stick on this file system.
  bool KeepsExtraBits() {
    // Sets hidden on an empty scratch file and demands exactly that value back. A file system that
    // drops the bit gives a different answer, and so does one that still reports archive beside
    // it.
    PutFile(Win("probe"), "");
    SetFileAttributesW(Win("probe").c_str(), FILE_ATTRIBUTE_HIDDEN);
    bool kept = AttributesOf("probe") == FILE_ATTRIBUTE_HIDDEN;
    // The probe goes away before the answer is returned, so the test starts without an extra file.
    DeleteFileW(Win("probe").c_str());
    return kept;
  }
};

TEST_F(Attributes, NewFilesAndFolders) {
  PutFile(Win("f.txt"), "12345");
  EXPECT_EQ(AttributesOf("f.txt"), FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(CreateDirectoryW(Win("dir").c_str(), nullptr));
  EXPECT_EQ(AttributesOf("dir"), FILE_ATTRIBUTE_DIRECTORY);
  // The missing name is queried last of the three, since the next line reads the error this call
  // leaves.
  EXPECT_EQ(AttributesOf("missing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(Win("f.txt").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // The high word of a FILETIME advances once per 2^32 units of 100 ns, about every 429 seconds
  // from 1601. A real time therefore has a nonzero high word, while a field left at zero fails.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
  EXPECT_NE(data.ftCreationTime.dwHighDateTime, 0u);
  // GetFileExMaxInfoLevel is the end marker of the enumeration and no level of its own, so it
  // serves as the invalid argument.
  EXPECT_FALSE(GetFileAttributesExW(Win("f.txt").c_str(), GetFileExMaxInfoLevel, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Attributes, ReadOnlyRoundTrip) {
  PutFile(Win("f.txt"), "x");
  // The call replaces the whole settable set, so archive is named again to keep it beside
  // read-only.
  ASSERT_TRUE(SetFileAttributesW(Win("f.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(AttributesOf("f.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
#if !defined(_WIN32)
  // Read-only has to clear the write bit for owner, group and others; one that survives makes the
  // masked value differ from none.
  EXPECT_EQ(
      PermissionsOf(Host("c/f.txt")) & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
      fs::perms::none);
#endif
  // As on Windows, even a privileged process may not write or delete it.
  if (ReadOnlyKeepsWritersOut(Win("probe.txt"))) {
    EXPECT_EQ(OpenForWriting(Win("f.txt"), OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  // Deletion is checked outside the condition above, because it must be refused even where writers
  // are let in.
  EXPECT_FALSE(DeleteFileW(Win("f.txt").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetFile(Win("f.txt")), "x");

  // Leaving read-only out of the new set clears it, which the deletion at the end depends on.
  ASSERT_TRUE(SetFileAttributesW(Win("f.txt").c_str(), FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(AttributesOf("f.txt"), FILE_ATTRIBUTE_ARCHIVE);
#if !defined(_WIN32)
  // Only the owner's write bit must return; the check leaves open what group and others get.
  EXPECT_NE(PermissionsOf(Host("c/f.txt")) & fs::perms::owner_write, fs::perms::none);
#endif
  EXPECT_TRUE(DeleteFileW(Win("f.txt").c_str()));
}

TEST_F(Attributes, ReadOnlyFolderStaysWritable) {
  if (!KeepsExtraBits()) GTEST_SKIP() << "the temporary file system keeps no user extended attributes";
  ASSERT_TRUE(CreateDirectoryW(Win("dir").c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesW(Win("dir").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(AttributesOf("dir"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  // A read-only folder keeps its owner write bit, unlike a file. Without it an ordinary user could
  // not create the entry below.
  EXPECT_NE(PermissionsOf(Host("c/dir")) & fs::perms::owner_write, fs::perms::none);
  PutFile(Win("dir\\inside.txt"), "fine");
}

TEST_F(Attributes, HiddenAndSystemBits) {
  if (!KeepsExtraBits()) GTEST_SKIP() << "the temporary file system keeps no user extended attributes";
  PutFile(Win("f.txt"), "x");
  ASSERT_TRUE(CreateDirectoryW(Win("dir").c_str(), nullptr));
  // The rows run in order on the same two entries, so each starts from what the previous one left.
  // The first FILE_ATTRIBUTE_NORMAL row, for example, has to clear the hidden, system and archive
  // bits set just before it. For the folder, the directory bit is expected although no row sets
  // it.
  struct Case {
    const char* name;
    DWORD set;
    DWORD expected;
  } cases[] = {
      {"f.txt", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},  // archive cleared
      {"f.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE,
       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
      {"f.txt", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},
      {"f.txt", FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
      {"dir", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
      {"dir", FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_DIRECTORY},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetFileAttributesW(Win(c.name).c_str(), c.set));
    EXPECT_EQ(AttributesOf(c.name), c.expected) << c.name << " set to " << c.set;
  }
}

TEST_F(Attributes, CreateFileAppliesAttributes) {
  if (!KeepsExtraBits()) GTEST_SKIP() << "the temporary file system keeps no user extended attributes";
  {
    // The inner scope closes this handle before the file is read back, because it was opened with
    // no sharing.
    UniqueHandle file(OpenForWriting(Win("new.txt"), CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(file.Valid());
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file.Get(), "abc", 3, &written, nullptr));  // the new file's own handle may write
  }
  // Archive is added to a newly created file even though the call named only hidden and read-only.
  EXPECT_EQ(AttributesOf("new.txt"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFile(Win("new.txt")), "abc");

  // Replacing a hidden file needs the hidden attribute named again.
  PutFile(Win("h.txt"), "x");
  ASSERT_TRUE(SetFileAttributesW(Win("h.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
  // The refused call must leave the file hidden and in place, since the next open relies on both.
  EXPECT_EQ(OpenForWriting(Win("h.txt"), CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  UniqueHandle replaced(OpenForWriting(Win("h.txt"), CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(replaced.Valid());
}

// New files and folders take their folder's permission bits, as inherited
// ACLs do on Windows; the owner always keeps reading and writing.
TEST_F(Attributes, PermissionsComeFromTheFolder) {
  VXTEST_POSIX_LAYER_ONLY("permission bits in place of inherited access control lists");
  ASSERT_TRUE(CreateDirectoryW(Win("private").c_str(), nullptr));
  // The folder becomes 0700 before anything is made in it; changing it later would not test
  // inheritance.
  fs::permissions(Host("c/private"), fs::perms::owner_all);
  PutFile(Win("private\\file.txt"), "x");
  ASSERT_TRUE(CreateDirectoryW(Win("private\\sub").c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(Win("private\\file.txt").c_str(), Win("private\\copy.txt").c_str(), TRUE));
  // Files take the folder's bits without execute, so 0700 gives 0600 for both the new file and the
  // copy. The subfolder keeps execute and stays 0700.
  EXPECT_EQ(PermissionsOf(Host("c/private/file.txt")), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(PermissionsOf(Host("c/private/copy.txt")), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(PermissionsOf(Host("c/private/sub")), fs::perms::owner_all);

  ASSERT_TRUE(CreateDirectoryW(Win("shared").c_str(), nullptr));
  fs::permissions(Host("c/shared"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  PutFile(Win("shared\\file.txt"), "x");
  // Group read is masked out before comparing, so 0640 and 0600 both pass for a folder of 0750.
  // Group write, or a bit for others, would still fail.
  EXPECT_EQ(PermissionsOf(Host("c/shared/file.txt")) & ~fs::perms::group_read,
            fs::perms::owner_read | fs::perms::owner_write);  // group read unless the umask takes it
}

}  // namespace
}  // namespace vxtest
