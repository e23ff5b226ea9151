// Forms of path names: full, long and short names, the current folder and
// the temporary folder, with Windows' buffer-size conventions.
#include <gtest/gtest.h>

#include <filesystem>

#include "files_test_util.h"
#include "support/temp_drive.h"

namespace vxtest {
namespace {

// Checks the calls that rewrite path names or report the current and temporary folders, along with
// the lengths they return. When the result fits, the length leaves out the terminating null; when
// the buffer is too small, the value returned is the size needed, null included. Callers can
// therefore ask with size 0, allocate and call again, as several tests do. Full names are worked
// out from text and the current folder, while long and short names and changes of folder need
// something that exists.
class PathNames : public TempDriveTest {
 protected:
  WString Full(const WString& path) {
    WCHAR buffer[MAX_PATH];
    DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
    // A value of MAX_PATH or more is a size needed, not a length, so the buffer holds no result.
    // The longest name that fits has MAX_PATH - 1 characters.
    return length == 0 || length >= MAX_PATH ? W("error") : WString(buffer, length);
  }
};

// In the first row "." is dropped and "b" is cancelled by "..", leaving C:\a\c.txt. A trailing
// separator stays, and ".." stops at the root of the drive.
TEST_F(PathNames, FullPathNamesAreTextual) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c.txt", "C:\\a\\c.txt"},
      {"C:/x/y/", "C:\\x\\y\\"},
      {"C:\\..\\..", "C:\\"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {"D:\\never\\made", "D:\\never\\made"},  // nothing need exist
  };
  for (const auto& c : cases) EXPECT_EQ(Full(W(c.path)), W(c.expected)) << c.path;
  // The layer writes the drive letter in upper case.
  if (!WineDiffers("Wine keeps the case of the drive letter as given")) {
    EXPECT_EQ(Full(W("c:\\x")), W("C:\\x"));
  }

  ASSERT_TRUE(SetCurrentDirectoryW(Win("ProgramData").c_str()));
  EXPECT_EQ(Full(W("x\\y.txt")), Win("ProgramData\\x\\y.txt"));
  // ".." climbs from ProgramData to the folder above it.
  EXPECT_EQ(Full(W("..\\z")), Win("z"));

  const WString path = Win("folder\\name.ext");
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  EXPECT_EQ(needed, path.size() + 1);
  WString buffer(needed, 0);
  LPWSTR filePart = nullptr;
  EXPECT_EQ(GetFullPathNameW(path.c_str(), needed, buffer.data(), &filePart), path.size());
  // Points into buffer at the last part of the name.
  ASSERT_NE(filePart, nullptr);
  EXPECT_EQ(WString(filePart), W("name.ext"));
  // "C:\folder\" has 10 characters. It ends with a separator, so there is no file part and the
  // pointer is reset to null.
  EXPECT_EQ(GetFullPathNameW(W("C:\\folder\\").c_str(), needed, buffer.data(), &filePart), 10u);
  EXPECT_EQ(filePart, nullptr);
}

TEST_F(PathNames, LongAndShortNamesAreThePathAsGiven) {
  VXTEST_POSIX_LAYER_ONLY("a volume without 8.3 names; Windows volumes have them");
  PutFile(Win("Long Folder Name\\File.txt"), "x");
  // Cased differently from the file on disk: the result must repeat this spelling, not the stored
  // one.
  const WString given = Win("LONG FOLDER NAME\\file.txt");
  for (auto function : {GetLongPathNameW, GetShortPathNameW}) {
    DWORD needed = function(given.c_str(), nullptr, 0);
    EXPECT_EQ(needed, given.size() + 1);
    WString buffer(needed, 0);
    EXPECT_EQ(function(given.c_str(), buffer.data(), needed), given.size());
    // Compared up to the null, because buffer is one character longer than the name.
    EXPECT_EQ(buffer.c_str(), given);
    EXPECT_EQ(function(given.c_str(), buffer.data(), 3), given.size() + 1);  // too small: the size needed
  }
  WString inPlace = given;  // one buffer for both
  // The input must be read before the output overwrites it. The size counts the string's own
  // terminator.
  EXPECT_EQ(GetLongPathNameW(inPlace.c_str(), inPlace.data(), static_cast<DWORD>(inPlace.size() + 1)), given.size());
  EXPECT_EQ(GetLongPathNameW(Win("missing\\x").c_str(), nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(PathNames, CurrentFolder) {
  ASSERT_TRUE(CreateDirectoryW(Win("work").c_str(), nullptr));
  // Entered under another case, so that the check below can tell the stored name from the given
  // one.
  ASSERT_TRUE(SetCurrentDirectoryW(Win("WORK").c_str()));
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  EXPECT_EQ(needed, Win("work").size() + 1);
  WString buffer(needed, 0);
  EXPECT_EQ(GetCurrentDirectoryW(needed, buffer.data()), needed - 1);
  if (!WineDiffers("Wine keeps the current folder as it was given, not as it is named")) {
    EXPECT_EQ(buffer.c_str(), Win("work"));  // as the folder is named
  }
  EXPECT_FALSE(SetCurrentDirectoryW(Win("missing").c_str()));
  EXPECT_EQ(GetCurrentDirectoryW(needed, buffer.data()), needed - 1);  // still the same folder
}

TEST_F(PathNames, TemporaryFolderEndsWithABackslash) {
  VXTEST_POSIX_LAYER_ONLY("the temporary folder derived from TMPDIR");
  // Named variables, because the table keeps pointers into these strings.
  const std::string c = Host("c"), d = Host("d"), t = Host("c/t");
  struct Case {
    const char* tmp;
    const char* temp;
    const char* tmpdir;
    WString expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, W("Z:\\tmp\\")},       {nullptr, nullptr, d.c_str(), W("D:\\")},
      {nullptr, "D:\\temp", c.c_str(), W("D:\\temp\\")}, {t.c_str(), "D:\\temp", nullptr, Win("t\\")},
      {"C:\\x\\", nullptr, nullptr, W("C:\\x\\")},
  };
  for (const auto& one : cases) {
    // All three are set for each row, so nothing is left from the row before. TMP wins over TEMP,
    // TEMP over TMPDIR, and /tmp on Z: is the last resort.
    SetVariable("TMP", one.tmp);
    SetVariable("TEMP", one.temp);
    SetVariable("TMPDIR", one.tmpdir);
    WCHAR buffer[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, buffer);
    EXPECT_EQ(WString(buffer, length), one.expected);
    EXPECT_EQ(GetTempPathW(2, buffer), length + 1);
  }
  // Windows names match in any case.
  SetVariable("TMP", nullptr);
  // Both upper-case names must go first, or they could answer in place of "tmp".
  SetVariable("TEMP", nullptr);
  SetVariable("tmp", "C:\\lower");
  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(WString(buffer, GetTempPathW(MAX_PATH, buffer)), W("C:\\lower\\"));
}

}  // namespace
}  // namespace vxtest
