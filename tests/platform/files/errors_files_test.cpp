// The Win32 error numbers the file functions set, and the last error that
// successful calls leave.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "files_test_util.h"
#include "support/temp_drive.h"

#if !defined(_WIN32)
#include "platform/posix/errors.h"
#endif

namespace vxtest {
namespace {

// Runs file calls that must fail and compares the last error with the number Windows gives, then
// does the same for calls that succeed. SetUp lays out one small tree with a plain file, a filled
// folder and a read-only file, and the tables of cases work on it through Open, OpenPath or direct
// calls. The last error is shared state, so the loops set it to a known value before a call and
// read it straight afterwards. On POSIX a separate table checks the plain translation from errno,
// which needs no files.
class Errors : public TempDriveTest {
 protected:
  // The base class goes first because Win and PutFile work on the drive it prepares. The read-only
  // bit is set after the file has its content, since a read-only file refuses writers.
  void SetUp() override {
    TempDriveTest::SetUp();
    PutFile(Win("dir\\file.txt"), "x");
    PutFile(Win("full\\inside.txt"), "x");
    PutFile(Win("readonly.txt"), "x");
    ASSERT_TRUE(SetFileAttributesW(Win("readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  }
  // Opens with CreateFileW; true when it gave a handle (closed at once).
  BOOL Open(const char* relative, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return OpenPath(Win(relative), access, disposition, flags);
  }
  // Takes a finished path instead of a name on the temporary drive, so that cases can also reach
  // an unmapped drive or a network share.
  static BOOL OpenPath(const WString& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    // The handle closes when the function returns, after CreateFileW has set the last error.
    // Callers read that error afterwards, so a successful close must not change it.
    UniqueHandle file(CreateFileW(path.c_str(), access, 0, nullptr, disposition, flags, nullptr));
    return file.Valid() ? TRUE : FALSE;
  }
};

TEST_F(Errors, FailingCallsSetTheWindowsError) {
  // Keeps the value of a handle that is already closed, for the cases that close it again or read
  // from it. A handle left open between here and those cases could be given the same value and
  // make them succeed.
  HANDLE closed = OpenForReading(Win("dir\\file.txt"));
  CloseHandle(closed);
  // Only gives the search cases somewhere to write; its content is not looked at.
  WIN32_FIND_DATAW found;
  // Becomes the wine note of the two cases that open the read-only file for writing. Null keeps
  // them in the run; the text is set only after WineDiffers has returned true, so the loop then
  // leaves both out.
  const char* readOnlyDiffers = ReadOnlyKeepsWritersOut(Win("probe.txt")) ? nullptr : "read-only files are writable";
  struct Case {
    const char* what;
    // Holds the call until the loop runs it, so the last error can be cleared directly before.
    // FALSE has to mean failure in all cases, which is why those returning attributes, a length or
    // a search handle compare it with its failure value first.
    std::function<BOOL()> call;
    DWORD error;
    const char* wine = nullptr;  // how Wine's answer differs from Windows', if it does
  } cases[] = {
      {"create new over a file", [&] { return Open("dir\\file.txt", GENERIC_WRITE, CREATE_NEW); }, ERROR_FILE_EXISTS},
      {"open a missing file", [&] { return Open("dir\\none.txt", GENERIC_READ, OPEN_EXISTING); }, ERROR_FILE_NOT_FOUND},
      {"open in a missing folder", [&] { return Open("none\\x.txt", GENERIC_READ, OPEN_EXISTING); },
       ERROR_PATH_NOT_FOUND},
      {"create in a missing folder", [&] { return Open("none\\x.txt", GENERIC_WRITE, CREATE_ALWAYS); },
       ERROR_PATH_NOT_FOUND},
      {"truncate a missing file", [&] { return Open("dir\\none.txt", GENERIC_WRITE, TRUNCATE_EXISTING); },
       ERROR_FILE_NOT_FOUND},
      {"open a folder as a file", [&] { return Open("dir", GENERIC_READ, OPEN_EXISTING); }, ERROR_ACCESS_DENIED},
      {"write a read-only file", [&] { return Open("readonly.txt", GENERIC_WRITE, OPEN_EXISTING); },
       ERROR_ACCESS_DENIED, readOnlyDiffers},
      {"replace a read-only file", [&] { return Open("readonly.txt", GENERIC_WRITE, CREATE_ALWAYS); },
       ERROR_ACCESS_DENIED, readOnlyDiffers},
      {"bad disposition", [&] { return Open("dir\\file.txt", GENERIC_READ, 9); }, ERROR_INVALID_PARAMETER},
      {"a name Windows refuses", [&] { return Open("dir\\a*b", GENERIC_WRITE, CREATE_ALWAYS); }, ERROR_INVALID_NAME},
      {"unmapped drive", [&] { return OpenPath(W("Q:\\x"), GENERIC_READ, OPEN_EXISTING); }, ERROR_PATH_NOT_FOUND,
       "Wine answers ERROR_FILE_NOT_FOUND for a drive that is not there"},
      {"network path", [&] { return OpenPath(W("\\\\srv\\share\\x"), GENERIC_READ, OPEN_EXISTING); }, ERROR_BAD_NETPATH,
       "Wine answers ERROR_PATH_NOT_FOUND for a server it cannot reach"},
      {"close a closed handle", [&] { return CloseHandle(closed); }, ERROR_INVALID_HANDLE},
      {"close a made-up handle", [&] { return CloseHandle(reinterpret_cast<HANDLE>(0x1234)); }, ERROR_INVALID_HANDLE},
      {"read a closed handle",
       [&] {
         DWORD n;
         char b;
         return ReadFile(closed, &b, 1, &n, nullptr);
       },
       ERROR_INVALID_HANDLE},
      {"create an existing folder", [&] { return CreateDirectoryW(Win("dir").c_str(), nullptr); },
       ERROR_ALREADY_EXISTS},
      {"create a folder in a missing one", [&] { return CreateDirectoryW(Win("none\\sub").c_str(), nullptr); },
       ERROR_PATH_NOT_FOUND},
      {"remove a full folder", [&] { return RemoveDirectoryW(Win("full").c_str()); }, ERROR_DIR_NOT_EMPTY},
      {"remove a file as a folder", [&] { return RemoveDirectoryW(Win("dir\\file.txt").c_str()); }, ERROR_DIRECTORY},
      {"remove a missing folder", [&] { return RemoveDirectoryW(Win("none").c_str()); }, ERROR_FILE_NOT_FOUND},
      {"delete a folder as a file", [&] { return DeleteFileW(Win("dir").c_str()); }, ERROR_ACCESS_DENIED},
      {"delete a read-only file", [&] { return DeleteFileW(Win("readonly.txt").c_str()); }, ERROR_ACCESS_DENIED},
      {"delete a missing file", [&] { return DeleteFileW(Win("dir\\none.txt").c_str()); }, ERROR_FILE_NOT_FOUND},
      {"delete in a missing folder", [&] { return DeleteFileW(Win("none\\x.txt").c_str()); }, ERROR_PATH_NOT_FOUND},
      {"move onto a file", [&] { return MoveFileExW(Win("readonly.txt").c_str(), Win("dir\\file.txt").c_str(), 0); },
       ERROR_ALREADY_EXISTS},
      {"move a missing file", [&] { return MoveFileExW(Win("none.txt").c_str(), Win("x.txt").c_str(), 0); },
       ERROR_FILE_NOT_FOUND},
      {"move without a new name", [&] { return MoveFileExW(Win("dir\\file.txt").c_str(), nullptr, 0); },
       ERROR_INVALID_PARAMETER, "Wine deletes the file"},
      {"copy onto a file", [&] { return CopyFileW(Win("readonly.txt").c_str(), Win("dir\\file.txt").c_str(), TRUE); },
       ERROR_FILE_EXISTS},
      {"copy a file onto itself",
       [&] { return CopyFileW(Win("dir\\file.txt").c_str(), Win("DIR\\FILE.TXT").c_str(), FALSE); },
       ERROR_SHARING_VIOLATION},
      {"attributes of a missing file",
       [&] { return GetFileAttributesW(Win("none.txt").c_str()) != INVALID_FILE_ATTRIBUTES; }, ERROR_FILE_NOT_FOUND},
      {"attributes in a missing folder",
       [&] { return GetFileAttributesW(Win("none\\x").c_str()) != INVALID_FILE_ATTRIBUTES; }, ERROR_PATH_NOT_FOUND},
      {"long name of a missing file", [&] { return GetLongPathNameW(Win("none.txt").c_str(), nullptr, 0) != 0; },
       ERROR_FILE_NOT_FOUND},
      {"search matching nothing",
       [&] { return FindFirstFileW(Win("dir\\*.exe").c_str(), &found) != INVALID_HANDLE_VALUE; }, ERROR_FILE_NOT_FOUND},
      {"search a missing folder",
       [&] { return FindFirstFileW(Win("none\\*").c_str(), &found) != INVALID_HANDLE_VALUE; }, ERROR_PATH_NOT_FOUND},
      {"close a made-up search", [&] { return FindClose(reinterpret_cast<HANDLE>(0x1234)); }, ERROR_INVALID_HANDLE},
      {"current folder onto a file", [&] { return SetCurrentDirectoryW(Win("dir\\file.txt").c_str()); },
       ERROR_DIRECTORY},
      {"space of a missing folder", [&] { return GetDiskFreeSpaceExW(Win("none").c_str(), nullptr, nullptr, nullptr); },
       ERROR_FILE_NOT_FOUND},
  };
  // The cases share one tree and are all expected to fail, so none prepares anything for the next.
  // Some fail on a detail of their arguments: the moves pass no flag that allows replacing, and
  // the copy onto itself spells the target DIR\FILE.TXT, so the two names must be recognised as
  // one file despite their case.
  for (const auto& c : cases) {
    // The null test comes first because WineDiffers prints a note under Wine, which would be wrong
    // for a case without a difference.
    if (c.wine != nullptr && WineDiffers(c.wine)) continue;
    // No case expects 0, so a call that fails without setting an error is caught instead of
    // passing on an old value.
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_EQ(GetFile(Win("dir\\file.txt")), "x");  // none of it harmed the file
}

TEST_F(Errors, SuccessLeavesTheLastErrorAloneUnlessWindowsSetsIt) {
  // 1234 is an arbitrary marker. Finding it afterwards shows that neither the attribute query nor
  // the open, with the close inside it, touched the last error.
  SetLastError(1234);
  EXPECT_NE(GetFileAttributesW(Win("dir\\file.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(Open("dir\\file.txt", GENERIC_READ, OPEN_EXISTING));
  if (!WineDiffers("Wine clears the last error when CreateFileW opens an existing file")) {
    EXPECT_EQ(GetLastError(), 1234u);
  }

  // With these two dispositions a successful call still reports through the last error whether the
  // file was there. The existing file gives ERROR_ALREADY_EXISTS even though the handle is good,
  // and a new file gives ERROR_SUCCESS.
  struct Case {
    const char* name;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {"dir\\file.txt", CREATE_ALWAYS, ERROR_ALREADY_EXISTS},
      {"dir\\file.txt", OPEN_ALWAYS, ERROR_ALREADY_EXISTS},
      {"dir\\new1.txt", CREATE_ALWAYS, ERROR_SUCCESS},
      {"dir\\new2.txt", OPEN_ALWAYS, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    // The marker is set again for each case. Starting from 0, the two new files would pass even if
    // the call wrote nothing; from 1234, it has to store ERROR_SUCCESS itself.
    SetLastError(1234);
    EXPECT_TRUE(Open(c.name, GENERIC_WRITE, c.disposition)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name << " " << c.disposition;
  }
}

#if !defined(_WIN32)
// The table fixes one Win32 number per errno, which is less than the file functions must tell
// apart. ENOENT gives ERROR_FILE_NOT_FOUND here, yet opening in a missing folder must report
// ERROR_PATH_NOT_FOUND; EEXIST gives ERROR_ALREADY_EXISTS, yet CREATE_NEW over a file must report
// ERROR_FILE_EXISTS. Changing an entry to suit one function would therefore break others.
TEST(ErrnoTranslation, GenuineWin32Numbers) {
  struct Case {
    int error;
    DWORD win32;
  } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ENOSPC, ERROR_DISK_FULL},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EBADF, ERROR_INVALID_HANDLE},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EXDEV, ERROR_NOT_SAME_DEVICE},
      {EBUSY, ERROR_BUSY},
      {EIO, ERROR_IO_DEVICE},
      {EROFS, ERROR_WRITE_PROTECT},
      {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
      {ENOTDIR, ERROR_DIRECTORY},
      {ETXTBSY, ERROR_SHARING_VIOLATION},
      {0, ERROR_SUCCESS},
  };
  for (const auto& c : cases) EXPECT_EQ(vxplat::Win32ErrorFromErrno(c.error), c.win32) << c.error;
}
#endif

}  // namespace
}  // namespace vxtest
