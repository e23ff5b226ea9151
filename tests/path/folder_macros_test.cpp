#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "path/folder_macros.h"
#include "path/path.h"
#include "support/temp_drive.h"

namespace Orvane {
namespace {

// The folders need not exist: their canonical form is pure text then.
class FolderMacros : public vxtest::TempDriveTest {
 protected:
  void SetUp() override {
    vxtest::TempDriveTest::SetUp();
    Set(TEXT("TEMP"), TEXT("C:\\Users\\Ann\\AppData\\Local\\Temp"));
    Set(TEXT("TMP"), nullptr);
    Set(TEXT("ProgramFiles"), TEXT("C:\\Program Files"));
    Set(TEXT("USERPROFILE"), TEXT("C:\\Users\\Ann"));
    Set(TEXT("WINDIR"), TEXT("C:\\Windows"));
    table_ = BuildFolderMacroTable();
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());
    vxtest::TempDriveTest::TearDown();
  }
  void Set(const WCHAR* name, const WCHAR* value) {
    WCHAR old[4096] = {};
    DWORD length = GetEnvironmentVariableW(name, old, 4096);
    saved_.emplace_back(name, length > 0 && length < 4096 ? WString(old) : WString());
    SetEnvironmentVariableW(name, value);
  }
  WString Macro(const WCHAR* path) {
    WString out = TEXT("stale");
    EXPECT_EQ(ToMacroForm(path, table_, out), S_OK);
    return out;
  }
  FolderMacroTable table_;
  std::vector<std::pair<WString, WString>> saved_;
};

TEST_F(FolderMacros, TableEntries) {
  EXPECT_EQ(table_[0].folder, TEXT("\\\\?\\c:\\users\\ann\\appdata\\local\\temp\\"));
  EXPECT_EQ(table_[1].folder, TEXT("\\\\?\\%tmp%\\"));  // TMP unset
  EXPECT_EQ(table_[4].folder, TEXT("\\\\?\\c:\\windows\\"));
}

TEST_F(FolderMacros, Conversions) {
  struct Case {
    const WCHAR* path;
    const WCHAR* macro;
  } cases[] = {
      {TEXT("\\\\?\\c:\\users\\ann\\appdata\\local\\temp\\x\\y.exe"), TEXT("%temp%\\x\\y.exe")},  // first match wins
      {TEXT("\\\\?\\c:\\users\\ann\\desktop\\a.exe"), TEXT("%userprofile%\\desktop\\a.exe")},
      {TEXT("\\\\?\\c:\\windows\\system32\\a.dll"), TEXT("%windir%\\system32\\a.dll")},
      {TEXT("\\\\?\\c:\\program files\\app\\b.exe"), TEXT("%programfiles%\\app\\b.exe")},
      {TEXT("\\\\?\\c:\\windows\\"), TEXT("c:\\windows\\")},  // the folder itself matches nothing
      {TEXT("\\\\?\\C:\\WINDOWS\\A.DLL"), TEXT("C:\\WINDOWS\\A.DLL")},  // not canonical
      {TEXT("\\\\?\\c:\\data\\a.exe"), TEXT("c:\\data\\a.exe")},
      {TEXT("\\\\?\\unc\\srv\\share\\a.exe"), TEXT("\\\\srv\\share\\a.exe")},
      {TEXT(""), TEXT("")},
  };
  for (const auto& c : cases) EXPECT_EQ(Macro(c.path), c.macro) << WString(c.path);
}

TEST_F(FolderMacros, OverlongResultKeepsItsEnd) {
  WString path = TEXT("\\\\?\\c:\\data\\") + WString(300 - 8, 'a');  // 300 characters without the prefix
  WString out = Macro(path.c_str());
  ASSERT_EQ(out.size(), 260u);
  EXPECT_EQ(out[0], '*');
  EXPECT_EQ(out.substr(1), path.substr(path.size() - 259));
}

TEST_F(FolderMacros, EmptyVariableMatchesNothing) {
  Set(TEXT("TEMP"), TEXT(""));
  table_ = BuildFolderMacroTable();
  EXPECT_EQ(Macro(TEXT("\\\\?\\c:\\data\\a.exe")), TEXT("c:\\data\\a.exe"));
}

TEST(FolderMacroTableOnce, SharedTableIsBuiltOnce) {
  std::vector<const FolderMacroTable*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &FolderMacros(); });
  for (auto& t : threads) t.join();
  for (const auto* table : seen) EXPECT_EQ(table, seen[0]);
}

}  // namespace
}  // namespace Orvane
