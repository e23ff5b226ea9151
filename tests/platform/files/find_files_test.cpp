// Directory search: wildcards, the dot entries, plain paths and the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "files_test_util.h"
#include "support/temp_drive.h"

namespace vxtest {
namespace {

// Searches a small folder and compares the names delivered, their order and the error that ends
// the search. SetUp fills the folder with names in mixed case, and Names runs a whole search from
// the first entry to the close, turning a failed start into text so one table can hold both
// outcomes. Tests that look at a single entry or change the folder midway drive the search calls
// themselves.
class Find : public TempDriveTest {
 protected:
  void SetUp() override {
    TempDriveTest::SetUp();
    // Created before A.TXT, so an order that merely followed creation would show up in the
    // results. Its two bytes are checked later as the size.
    PutFile(Win("dir\\b.txt"), "bb");
    PutFile(Win("dir\\A.TXT"), "a");
    PutFile(Win("dir\\c.dat"), "c");
    PutFile(Win("dir\\noext"), "");
    ASSERT_TRUE(CreateDirectoryW(Win("dir\\Sub").c_str(), nullptr));
  }
  // The names a search delivers, in order; "error N" when it finds nothing.
  std::vector<std::string> Names(const WString& pattern) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return {"error " + std::to_string(GetLastError())};
    std::vector<std::string> names;
    do {
      // Copies the characters up to the terminating zero of the fixed array, narrowing each one,
      // which suits the plain ASCII names used here.
      names.emplace_back(data.cFileName, data.cFileName + std::char_traits<WCHAR>::length(data.cFileName));
#if !defined(_WIN32)
      EXPECT_EQ(data.cAlternateFileName[0], 0);  // a volume without 8.3 names
#endif
    } while (FindNextFileW(search, &data));
    // FindNextFileW also returns false on a real failure, so the error tells the true end apart.
    // It is read before FindClose, which could change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(search));
    return names;
  }
  using List = std::vector<std::string>;
};

TEST_F(Find, PatternsAndPlainPaths) {
  // Names come sorted without regard to case: by byte value "Sub" would stand before "b.txt", but
  // here it is last. The pattern *.* also matches "noext", which has no dot. "error 2" is
  // ERROR_FILE_NOT_FOUND, and "error 3" is ERROR_PATH_NOT_FOUND for a missing folder.
  struct Case {
    const char* pattern;
    List expected;
  } cases[] = {
      {"dir\\*", {".", "..", "A.TXT", "b.txt", "c.dat", "noext", "Sub"}},
      {"dir\\*.*", {".", "..", "A.TXT", "b.txt", "c.dat", "noext", "Sub"}},
      {"dir\\*.txt", {"A.TXT", "b.txt"}},
      {"DIR\\?.TXT", {"A.TXT", "b.txt"}},
      {"dir\\*o*", {"noext"}},
      {"dir\\B.TXT", {"b.txt"}},  // a plain path finds that one entry, as it is named
      {"dir\\sub", {"Sub"}},
      {"dir\\*.exe", {"error 2"}},
      {"dir\\none", {"error 2"}},
      {"none\\*", {"error 3"}},
      {"dir\\", {"error 2"}},  // a folder without a pattern
  };
  for (const auto& c : cases) EXPECT_EQ(Names(Win(c.pattern)), c.expected) << c.pattern;
}

TEST_F(Find, EntriesCarryTheirInformation) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(Win("dir\\*").c_str(), &data);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WString(data.cFileName), W("."));
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  while (WString(data.cFileName) != W("b.txt")) ASSERT_TRUE(FindNextFileW(search, &data));
  EXPECT_EQ(data.nFileSizeLow, 2u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  WIN32_FILE_ATTRIBUTE_DATA direct;
  ASSERT_TRUE(GetFileAttributesExW(Win("dir\\b.txt").c_str(), GetFileExInfoStandard, &direct));
  // The low words change every 100 ns, so equality means the search and the direct query report
  // the same time, not just a near one.
  EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, direct.ftLastWriteTime.dwLowDateTime);
  EXPECT_EQ(data.ftCreationTime.dwLowDateTime, direct.ftCreationTime.dwLowDateTime);
  EXPECT_TRUE(FindClose(search));
  if (!WineDiffers("Wine accepts a search handle that is closed already")) {
    EXPECT_FALSE(FindClose(search));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindNextFileW(search, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
}

TEST_F(Find, DriveRootHasNoDotEntries) {
  List names = Names(W("C:\\*"));
#if defined(_WIN32)
  for (const std::string& name : names) EXPECT_TRUE(name != "." && name != "..") << name;  // the system's own C:
#else
  // The parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(names, (List{"dir", "ProgramData"}));
#endif
}

TEST_F(Find, EntriesRemovedDuringTheSearchAreSkipped) {
  VXTEST_POSIX_LAYER_ONLY("Windows may still deliver an entry removed after the search began");
  WIN32_FIND_DATAW data;
  Orvane::UniqueFindHandle search(FindFirstFileW(Win("dir\\*.txt").c_str(), &data));
  ASSERT_TRUE(search.Valid());
  EXPECT_EQ(WString(data.cFileName), W("A.TXT"));
  // b.txt matches the pattern and would come next, so deleting it now leaves the search with
  // nothing more to deliver.
  ASSERT_TRUE(DeleteFileW(Win("dir\\b.txt").c_str()));
  EXPECT_FALSE(FindNextFileW(search.Get(), &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
}

}  // namespace
}  // namespace vxtest
