/*
 * Checks the table of well-known folders and the conversion that replaces such a folder at the
 * start of a canonical path by its %variable%. The fixture sets the environment first and builds
 * the table second, because the table keeps the folders as they were at that moment; a test that
 * changes a variable has to build it again. Entries are tried in table order and the first match
 * wins, so a path in the temp folder becomes %temp% even though it also lies in the user profile.
 * The last test covers the shared table that several threads may ask for at once.
 */
#include "path/folder_macros.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "path/path.h"
#include "support/temp_drive.h"
#include "support/text.h"

namespace Orvane {
namespace {

// The folders need not exist: their canonical form is pure text then.
class FolderMacroForm : public vxtest::TempDriveTest {
 protected:
  void SetUp() override {
    vxtest::TempDriveTest::SetUp();
    Set("TEMP", "C:\\Users\\Ann\\AppData\\Local\\Temp");
    Set("TMP", nullptr);
    Set("ProgramFiles", "C:\\Program Files");
    Set("USERPROFILE", "C:\\Users\\Ann");
    Set("WINDIR", "C:\\Windows");
    table_ = BuildFolderMacroTable();
  }
  void Set(const char* name, const char* value) { SetVariable(name, value); }
  // The output starts with other text, so each case also shows that the result replaces it, even
  // when the path is empty.
  WString Macro(const WCHAR* path) {
    WString out = TEXT("stale");
    EXPECT_EQ(ToMacroForm(path, table_, out), S_OK);
    return out;
  }
  FolderMacroTable table_;
};

TEST_F(FolderMacroForm, TableEntries) {
  // Entries are in canonical form, with the long-path prefix and in lower case. The separator at
  // the end keeps a folder that merely begins with the same letters, such as c:\windows2, from
  // matching.
  EXPECT_EQ(table_[0].folder, TEXT("\\\\?\\c:\\users\\ann\\appdata\\local\\temp\\"));
  EXPECT_EQ(table_[4].folder, TEXT("\\\\?\\c:\\windows\\"));
  Set("ProgramFiles", nullptr);
  table_ = BuildFolderMacroTable();
#if defined(_WIN32)
  // A variable that is not set keeps its percent signs and so matches nothing.
  EXPECT_EQ(table_[2].folder, TEXT("\\\\?\\%programfiles%\\"));
  EXPECT_EQ(Macro(TEXT("\\\\?\\c:\\program files\\a.exe")), TEXT("c:\\program files\\a.exe"));
#else
  // The layer derives it, as the shell folder names it.
  EXPECT_EQ(table_[2].folder, TEXT("\\\\?\\c:\\program files\\"));
  EXPECT_EQ(Macro(TEXT("\\\\?\\c:\\program files\\a.exe")), TEXT("%programfiles%\\a.exe"));
#endif
}

TEST_F(FolderMacroForm, Conversions) {
  struct Case {
    const WCHAR* path;
    const WCHAR* macro;
  } cases[] = {
      {TEXT("\\\\?\\c:\\users\\ann\\appdata\\local\\temp\\x\\y.exe"), TEXT("%temp%\\x\\y.exe")},  // first match wins
      {TEXT("\\\\?\\c:\\users\\ann\\desktop\\a.exe"), TEXT("%userprofile%\\desktop\\a.exe")},
      {TEXT("\\\\?\\c:\\windows\\system32\\a.dll"), TEXT("%windir%\\system32\\a.dll")},
      {TEXT("\\\\?\\c:\\program files\\app\\b.exe"), TEXT("%programfiles%\\app\\b.exe")},
      {TEXT("\\\\?\\c:\\windows\\"), TEXT("c:\\windows\\")},            // the folder itself matches nothing
      {TEXT("\\\\?\\C:\\WINDOWS\\A.DLL"), TEXT("C:\\WINDOWS\\A.DLL")},  // not canonical
      {TEXT("\\\\?\\c:\\data\\a.exe"), TEXT("c:\\data\\a.exe")},
      {TEXT("\\\\?\\unc\\srv\\share\\a.exe"), TEXT("\\\\srv\\share\\a.exe")},
      {TEXT(""), TEXT("")},
  };
  for (const auto& c : cases) EXPECT_EQ(Macro(c.path), c.macro) << vxtest::Narrow(c.path);
}

TEST_F(FolderMacroForm, OverlongResultKeepsItsEnd) {
  // The part "c:\data\" has 8 characters and 292 letters follow, so the whole string has 304 with
  // its prefix.
  WString path = TEXT("\\\\?\\c:\\data\\") + WString(300 - 8, 'a');  // 300 characters without the prefix
  WString out = Macro(path.c_str());
  ASSERT_EQ(out.size(), 260u);
  EXPECT_EQ(out[0], '*');
  // The result is cut to 260: an asterisk, then the last 259 characters, which start at index 304
  // - 259 = 45.
  EXPECT_EQ(out.substr(1), path.substr(path.size() - 259));
}

TEST_F(FolderMacroForm, EmptyVariableMatchesNothing) {
  // An empty folder taken as a prefix would match every path, so the entry must not take part in
  // the comparison.
  Set("TEMP", "");
  table_ = BuildFolderMacroTable();
  EXPECT_EQ(Macro(TEXT("\\\\?\\c:\\data\\a.exe")), TEXT("c:\\data\\a.exe"));
}

TEST(FolderMacroTableOnce, SharedTableIsBuiltOnce) {
  // Sized before the threads start: each thread writes only its own element, so no lock is needed
  // and the vector never moves.
  std::vector<const FolderMacroTable*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &FolderMacros(); });
  // The results may be read only after all threads have ended. Equal addresses then show that no
  // caller got a table of its own.
  for (auto& t : threads) t.join();
  for (const auto* table : seen) EXPECT_EQ(table, seen[0]);
}

}  // namespace
}  // namespace Orvane
