// Path operations that ask the system: canonical form, existence, directory
// tests, the directory finder. Drive C: is a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "path/directory_finder.h"
#include "path/path.h"
#include "platform/native.h"
#include "support/temp_drive.h"
#include "support/text.h"

namespace Orvane {
namespace {

class PathOnDisk : public vxtest::TempDriveTest {
 protected:
  // The base class prepares the drive before any file is created on it. WINDIR is then pointed at
  // the folder made here, so that expanding %WINDIR% leads to these files.
  void SetUp() override {
    vxtest::TempDriveTest::SetUp();
    std::filesystem::create_directories(Host("c/Windows/System32/drivers"));
    PutFile(Win("Windows\\Notepad.exe"), "notepad");
    PutFile(Win("Windows\\System32\\drivers\\null.sys"), "null");
    windows_ = Win("Windows");
    SetVariable("WINDIR", vxtest::Narrow(windows_).c_str());
  }
  static WString Lower(WString text) {
    LowerCaseAscii(text);
    return text;
  }
  // The folder the system itself names (on POSIX derived from WINDIR).
  static WString ShellFolder(int id) {
    // The buffer starts zeroed, so a failed call is recorded by the check and yields an empty
    // string instead of stray characters.
    WCHAR folder[MAX_PATH + 1] = {};
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, id, FALSE));
    return folder;
  }
  // CanonicalizePath edits its argument, so a copy is passed and the caller's path is kept.
  static WString Canonical(const WString& path) {
    WString result = path;
    CanonicalizePath(result);
    return result;
  }
  WString windows_;
};

TEST_F(PathOnDisk, CanonicalForms) {
  const WString prefix = TEXT("\\\\?\\");
  EXPECT_EQ(Canonical(TEXT("%WINDIR%\\Notepad.exe")), prefix + Lower(windows_) + TEXT("\\notepad.exe"));
  // A leading "system32\" stands for the folder the system reports, which need not lie under the
  // WINDIR set by the fixture. The expected text therefore comes from the system and not from
  // windows_.
  const WString system = Lower(ShellFolder(CSIDL_SYSTEM));
  EXPECT_EQ(Canonical(TEXT("system32\\drivers\\null.sys")), prefix + system + TEXT("\\drivers\\null.sys"));
  EXPECT_EQ(Canonical(TEXT("SYSTEM32\\x")), prefix + system + TEXT("\\x"));
  EXPECT_EQ(Canonical(TEXT("\\SystemRoot\\System32\\x.sys")),
            prefix + Lower(ShellFolder(CSIDL_WINDOWS)) + TEXT("\\system32\\x.sys"));
  EXPECT_EQ(Canonical(TEXT("\\??\\C:\\X.txt")), TEXT("\\\\?\\c:\\x.txt"));
  EXPECT_EQ(Canonical(TEXT("\\\\?\\C:\\Already\\THERE")), TEXT("\\\\?\\c:\\already\\there"));
  // A missing file keeps its short-looking component, lower-cased.
  EXPECT_EQ(Canonical(TEXT("C:\\PROGRA~1\\Missing.EXE")), TEXT("\\\\?\\c:\\progra~1\\missing.exe"));
  // An unset variable stays as written.
  EXPECT_EQ(Canonical(TEXT("%VXBAK_NOT_SET%\\A")), TEXT("\\\\?\\%vxbak_not_set%\\a"));
}

TEST_F(PathOnDisk, FolderPrefixTooLongIsLeftAlone) {
  // The folder and 300 more characters exceed MAX_PATH, which is 260. The function then reports 0
  // and must not leave a half-replaced path.
  WString longTail(300, 'a');
  WString path = TEXT("System32\\") + longTail;
  EXPECT_EQ(ReplaceFolderPrefix(path, TEXT("System32\\"), CSIDL_SYSTEM), 0);
  EXPECT_EQ(path, TEXT("System32\\") + longTail);
}

// Windows reports a missing folder on the way to a long name as path-not-found;
// Wine reports it as file-not-found.
DWORD MissingFolderError() { return vxplat::RunningUnderWine() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND; }

TEST_F(PathOnDisk, LongPathNameOfMissingPathFails) {
  WString path = Win("nothing\\here.txt");
  // The failure comes back as an HRESULT made from the Win32 error, and the path is changed only
  // on success, so a caller can go on with the short form.
  EXPECT_EQ(LongPathName(path), HRESULT_FROM_WIN32(MissingFolderError()));
  EXPECT_EQ(path, Win("nothing\\here.txt"));
  WString existing = Win("Windows\\Notepad.exe");
  EXPECT_EQ(LongPathName(existing), S_OK);
}

TEST_F(PathOnDisk, ExistenceAndDirectories) {
  EXPECT_TRUE(PathExists(Win("Windows\\Notepad.exe")));
  EXPECT_TRUE(PathExists(Win("WINDOWS\\NOTEPAD.EXE")));  // case-insensitive, as on NTFS
  EXPECT_FALSE(PathExists(Win("Windows\\missing.exe")));
  // IsDirectory answers a number that is nonzero for a folder, so it is compared with 0 and not
  // with 1. A file and a missing path give the same 0.
  EXPECT_NE(IsDirectory(Win("Windows").c_str()), 0u);
  EXPECT_EQ(IsDirectory(Win("Windows\\Notepad.exe").c_str()), 0u);
  EXPECT_EQ(IsDirectory(Win("missing").c_str()), 0u);
}

TEST_F(PathOnDisk, HostProgramPathNamesTheTestProgram) {
  WString path;
  HostProgramPath(path);
  ASSERT_FALSE(path.empty());
  WString name = FileNamePart(path.c_str());
  LowerCaseAscii(name);
  // Searching backwards from position 0 tests only the start of the name, so an extension such as
  // .exe is accepted.
  EXPECT_EQ(name.rfind(TEXT("vxbak_tests"), 0), 0u);
}

TEST_F(PathOnDisk, FinderReadsOneEntry) {
  PutFile(Win("dir\\a.bin"), std::string(1234, 'x'));
  DirectoryFinder finder;
  // A successful start already fills findData with the first entry; NextEntry is for the ones
  // after it.
  ASSERT_EQ(finder.StartSearch(Win("dir\\a.bin").c_str()), 1);
  EXPECT_EQ(WString(finder.findData.cFileName), TEXT("a.bin"));
  EXPECT_EQ(finder.findData.nFileSizeLow, 1234u);
  EXPECT_EQ(finder.findData.nFileSizeHigh, 0u);
  EXPECT_EQ(finder.findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(finder.findData.ftLastWriteTime.dwHighDateTime, 0u);
  // The pattern names one file, so the search is exhausted at once. The error code tells this
  // normal end from a failure and has to be read before another system call can change it.
  EXPECT_EQ(finder.NextEntry(), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  // Closing also clears findData, so whatever is still needed from the entry must be copied first.
  finder.CloseSearch();
  EXPECT_FALSE(finder.searchHandle.Valid());
  EXPECT_EQ(finder.findData.nFileSizeLow, 0u);
}

TEST_F(PathOnDisk, FinderFailures) {
  DirectoryFinder finder;
  // The folder "dir" does not exist yet, hence path-not-found. Once it is created below, the same
  // search fails with file-not-found.
  EXPECT_EQ(finder.StartSearch(Win("dir\\missing.bin").c_str()), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  std::filesystem::create_directories(Host("c/dir"));
  EXPECT_EQ(finder.StartSearch(Win("dir\\missing.bin").c_str()), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(finder.searchHandle.Valid());
  // A null pattern is turned down with an error code of its own, so a caller can tell it from a
  // search without a match.
  EXPECT_EQ(finder.StartSearch(nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
  // A folder with nothing in it but the dot entries.
  std::filesystem::create_directories(Host("c/empty"));
  // The pattern matches only the dot entries, which are skipped, so the start finds nothing to
  // deliver. The handle opened for the search has to be closed again on this way out.
  EXPECT_EQ(finder.StartSearch(Win("empty\\*").c_str()), 0);
  EXPECT_FALSE(finder.searchHandle.Valid());
}

TEST_F(PathOnDisk, FinderSkipsDotEntries) {
  PutFile(Win("list\\one.txt"), "1");
  PutFile(Win("list\\two.txt"), "2");
  DirectoryFinder finder;
  ASSERT_EQ(finder.StartSearch(Win("list\\*").c_str()), 1);
  int seen = 0;
  // The body runs before the first NextEntry, because StartSearch has already delivered an entry;
  // a plain while loop would lose it. The order of entries is not fixed, so either name is
  // accepted.
  do {
    WString name(finder.findData.cFileName);
    EXPECT_TRUE(name == TEXT("one.txt") || name == TEXT("two.txt"));
    ++seen;
  } while (finder.NextEntry());
  // The count would be higher if the dot entries were delivered, and lower if skipping them also
  // lost a file.
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace Orvane
