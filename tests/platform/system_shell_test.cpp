// Shell folders, the reported Windows version and the network provider.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win32.h"
#include "system_test_support.h"

namespace {

using vxtest::CScopedVariable;

// Returns the folder's path, or the text <failed> for any result but S_OK, so a test needs a
// single comparison. The buffer is read only after success. No Windows path can equal that text,
// since < and > are not allowed in names.
WString FolderPath(int folder) {
  WCHAR path[MAX_PATH];
  HRESULT hr = SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path);
  return hr == S_OK ? WString(path) : WString(u"<failed>");
}

TEST(SystemShellFolders, CommonAppDataFromTheSetting) {
  vxtest::CTempFolder folder;
  // Neither level exists yet, so the create flag has to make the parent as well.
  std::filesystem::path common = folder.Host() / "machine" / "data";
  // The added slash lets the test see that the reported path drops it.
  CScopedVariable setting(u"VXBAK_COMMON_APPDATA", vxplat::FromUtf8(common.string() + "/").c_str());

  // Missing and not to be created: E_FAIL, as on Windows.
  WCHAR path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
  EXPECT_FALSE(std::filesystem::exists(common));

  // The create flag makes it; the path has no trailing backslash.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path),
            S_OK);
  EXPECT_TRUE(std::filesystem::is_directory(common));
  EXPECT_EQ(WString(path), vxtest::WindowsPathOf(common));
  // The same request without the create flag succeeds now that the folder exists.
  EXPECT_EQ(FolderPath(CSIDL_COMMON_APPDATA), vxtest::WindowsPathOf(common));

  WCHAR special[MAX_PATH];
  // This older form returns a BOOL and takes the create choice as its last argument.
  EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, special, CSIDL_COMMON_APPDATA, FALSE));
  EXPECT_EQ(WString(special), vxtest::WindowsPathOf(common));
}

TEST(SystemShellFolders, WindowsFoldersFromTheEnvironment) {
  {
    // The braces end the variable's life, so the old WINDIR is back before the next block sets its
    // own.
    CScopedVariable windir(u"WINDIR", u"D:\\Win\\");
    EXPECT_EQ(FolderPath(CSIDL_WINDOWS), u"D:\\Win");
    EXPECT_EQ(FolderPath(CSIDL_SYSTEM), u"D:\\Win\\system32");
    WCHAR path[MAX_PATH];
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_SYSTEM, FALSE));
    EXPECT_EQ(WString(path), u"D:\\Win\\system32");
  }
  {
    // Null removes the variable. SystemRoot is then used in its place.
    CScopedVariable windir(u"WINDIR", nullptr);
    CScopedVariable root(u"SystemRoot", u"E:\\Root");
    EXPECT_EQ(FolderPath(CSIDL_WINDOWS), u"E:\\Root");
  }
  // With both variables gone, the fixed defaults are reported.
  CScopedVariable windir(u"WINDIR", nullptr);
  CScopedVariable root(u"SystemRoot", nullptr);
  CScopedVariable programFiles(u"ProgramFiles", nullptr);
  EXPECT_EQ(FolderPath(CSIDL_WINDOWS), u"C:\\windows");
  EXPECT_EQ(FolderPath(CSIDL_SYSTEM), u"C:\\windows\\system32");
  EXPECT_EQ(FolderPath(CSIDL_PROGRAM_FILES), u"C:\\Program Files");
}

TEST(SystemShellFolders, UserFoldersAndBadRequests) {
  vxtest::CTempFolder home;
  // HOME takes the host form of the path, while the answers below come back in Windows form.
  CScopedVariable homeVariable(u"HOME", vxplat::FromUtf8(home.Host().string()).c_str());
  // A value set on the machine could take the place of ~/.local/share, so it is removed for this
  // test.
  CScopedVariable xdg(u"XDG_DATA_HOME", nullptr);
  EXPECT_EQ(FolderPath(CSIDL_PROFILE), home.Windows());
  EXPECT_EQ(FolderPath(CSIDL_LOCAL_APPDATA), u"<failed>");  // ~/.local/share does not exist yet
  std::filesystem::create_directories(home.Host() / ".local" / "share");
  EXPECT_EQ(FolderPath(CSIDL_LOCAL_APPDATA), home.Windows(".local/share"));

  WCHAR path[MAX_PATH];
  // 0x7F is a folder number the call does not accept.
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, nullptr), E_INVALIDARG);
}

TEST(SystemVersion, ReportsWindows10) {
  OSVERSIONINFOW info = {};
  // The size tells the call which structure it was given, so it has to be set first.
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 19045u);
  EXPECT_EQ(info.dwPlatformId, 2u);

  OSVERSIONINFOEXW extended = {};
  extended.dwOSVersionInfoSize = sizeof extended;
  // The extended structure begins with the same fields, which makes the cast work. Its larger size
  // asks for the extra ones, such as the product type.
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended)));
  EXPECT_EQ(extended.dwMajorVersion, 10u);
  EXPECT_EQ(extended.wProductType, VER_NT_WORKSTATION);

  OSVERSIONINFOW wrong = {};
  // One byte short matches neither structure.
  wrong.dwOSVersionInfoSize = sizeof wrong - 1;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExW(&wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SystemNetwork, NoProvider) {
  // A writable array, because the structure's field is a pointer to changeable text.
  WCHAR remote[] = u"\\\\server\\share";
  NETRESOURCEW request = {};
  request.dwScope = RESOURCE_GLOBALNET;
  request.dwType = RESOURCETYPE_ANY;
  request.lpRemoteName = remote;
  alignas(8) BYTE result[1024];
  DWORD size = sizeof result;
  // Starts non-null, so the null below shows that the failing call wrote it.
  LPWSTR system = remote;
  EXPECT_EQ(WNetGetResourceInformationW(&request, result, &size, &system), static_cast<DWORD>(ERROR_NO_NETWORK));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_NETWORK));
  EXPECT_EQ(system, nullptr);
}

}  // namespace
