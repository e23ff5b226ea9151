// The environment with Windows rules: case-insensitive names, %NAME%
// expansion, and the Windows variables derived from the host's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"
#include "system_test_support.h"

namespace {

using vxtest::CScopedVariable;

WString Expand(const WCHAR* text) {
  DWORD size = ExpandEnvironmentStringsW(text, nullptr, 0);
  WString out(size, u'\0');
  DWORD written = ExpandEnvironmentStringsW(text, out.data(), size);
  EXPECT_EQ(written, size);
  out.resize(size > 0 ? size - 1 : 0);
  return out;
}

WString Variable(const WCHAR* name) {
  WCHAR buffer[1024];
  DWORD n = GetEnvironmentVariableW(name, buffer, 1024);
  return n == 0 ? WString(u"<unset>") : WString(buffer, n);
}

TEST(SystemEnvironment, ExpandsReferencesByCaseInsensitiveName) {
  CScopedVariable set(u"VxBak_Test_Folder", u"C:\\Data");
  CScopedVariable unset(u"VXBAK_TEST_UNSET", nullptr);
  const std::vector<std::pair<const WCHAR*, WString>> cases = {
      {u"%VXBAK_TEST_FOLDER%\\a.txt", u"C:\\Data\\a.txt"},
      {u"%vxbak_test_folder%\\%VxBaK_tEsT_fOlDeR%", u"C:\\Data\\C:\\Data"},
      {u"%VXBAK_TEST_UNSET%\\a.txt", u"%VXBAK_TEST_UNSET%\\a.txt"},  // left as written
      {u"100% sure", u"100% sure"},
      {u"%%", u"%%"},
      {u"no references", u"no references"},
      {u"", u""},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(vxplat::ToUtf8(input));
    EXPECT_EQ(Expand(input), expected);
  }
  EXPECT_EQ(Variable(u"vxbak_test_folder"), u"C:\\Data");
}

TEST(SystemEnvironment, ExpandSizeConvention) {
  CScopedVariable set(u"VXBAK_TEST_FOLDER", u"C:\\Data");
  const WCHAR* text = u"%VXBAK_TEST_FOLDER%\\x";  // expands to 9 units, 10 with the terminator
  EXPECT_EQ(ExpandEnvironmentStringsW(text, nullptr, 0), 10u);

  WCHAR exact[10];
  EXPECT_EQ(ExpandEnvironmentStringsW(text, exact, 10), 10u);
  EXPECT_EQ(WString(exact), u"C:\\Data\\x");

  // Too small: the size needed comes back, and the buffer holds a terminated prefix.
  WCHAR small[5];
  EXPECT_EQ(ExpandEnvironmentStringsW(text, small, 5), 10u);
  EXPECT_EQ(WString(small), u"C:\\D");

  SetLastError(0);
  EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, exact, 10), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SystemEnvironment, DerivesTempAndUserProfile) {
  CScopedVariable temp(u"TEMP", nullptr);
  CScopedVariable tmp(u"TMP", nullptr);
  CScopedVariable profile(u"USERPROFILE", nullptr);
  CScopedVariable home(u"HOME", u"/home/someone");
  {
    CScopedVariable tmpdir(u"TMPDIR", u"/var/tmp/build/");
    EXPECT_EQ(Variable(u"TEMP"), vxtest::WindowsPathOf("/var/tmp/build"));
    EXPECT_EQ(Variable(u"tmp"), vxtest::WindowsPathOf("/var/tmp/build"));
  }
  {
    CScopedVariable tmpdir(u"TMPDIR", nullptr);
    EXPECT_EQ(Variable(u"Temp"), vxtest::WindowsPathOf("/tmp"));
  }
  EXPECT_EQ(Variable(u"USERPROFILE"), vxtest::WindowsPathOf("/home/someone"));
  EXPECT_EQ(Expand(u"%USERPROFILE%\\x"), vxtest::WindowsPathOf("/home/someone") + u"\\x");

  // A variable that is set wins over the derived value.
  CScopedVariable explicitTemp(u"TEMP", u"D:\\Scratch");
  EXPECT_EQ(Variable(u"TEMP"), u"D:\\Scratch");
}

// Unset, the Windows and program folders' variables name what the shell
// folders name, so that one file has one canonical form.
TEST(SystemEnvironment, WindowsFoldersAreDerivedAsTheShellFoldersName) {
  CScopedVariable windir(u"WINDIR", nullptr);
  CScopedVariable root(u"SystemRoot", nullptr);
  CScopedVariable programFiles(u"ProgramFiles", nullptr);
  WCHAR folder[MAX_PATH];
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_WINDOWS, FALSE));
  EXPECT_EQ(Variable(u"WINDIR"), WString(folder));
  EXPECT_EQ(Variable(u"systemroot"), WString(folder));
  EXPECT_EQ(Expand(u"%windir%\\x"), WString(folder) + u"\\x");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_PROGRAM_FILES, FALSE));
  EXPECT_EQ(Variable(u"ProgramFiles"), WString(folder));
  {
    // One set names the other.
    CScopedVariable set(u"SystemRoot", u"E:\\Root");
    EXPECT_EQ(Variable(u"WINDIR"), u"E:\\Root");
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_WINDOWS, FALSE));
    EXPECT_EQ(WString(folder), u"E:\\Root");
  }
  // Set to nothing, the folder is its usual one.
  CScopedVariable empty(u"WINDIR", u"");
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_WINDOWS, FALSE));
  EXPECT_EQ(WString(folder), u"C:\\windows");
}

TEST(SystemEnvironment, GetAndSet) {
  CScopedVariable set(u"VXBAK_TEST_VALUE", u"12345");
  WCHAR small[5];
  EXPECT_EQ(GetEnvironmentVariableW(u"VXBAK_TEST_VALUE", small, 5), 6u);  // size needed, terminator counted
  WCHAR fits[6];
  EXPECT_EQ(GetEnvironmentVariableW(u"VXBAK_TEST_VALUE", fits, 6), 5u);
  EXPECT_EQ(WString(fits), u"12345");

  // Another spelling replaces the same variable, and removing it removes it.
  EXPECT_TRUE(SetEnvironmentVariableW(u"vxbak_test_value", u"changed"));
  EXPECT_EQ(Variable(u"VXBAK_TEST_VALUE"), u"changed");
  EXPECT_TRUE(SetEnvironmentVariableW(u"Vxbak_Test_Value", nullptr));
  EXPECT_EQ(Variable(u"VXBAK_TEST_VALUE"), u"<unset>");

  for (const WCHAR* bad : {u"", u"A=B"}) {
    SetLastError(0);
    EXPECT_FALSE(SetEnvironmentVariableW(bad, u"x"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

}  // namespace
