// The Windows side of the platform services: the owner-only access control
// that protects the quarantine folder, and the path handed to SQLite.
#include "platform/native.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

// ConvertSidToStringSidW and GetNamedSecurityInfoW hand out memory that the caller must release
// with LocalFree, so a unique_ptr needs this deleter in place of delete.
struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// A fresh folder in the user's temporary folder, removed with its contents.
class TempFolder {
 public:
  TempFolder() {
    WCHAR temp[MAX_PATH + 1];
    // The returned length leaves out the terminator, and the path ends in a backslash, so the
    // folder name can be appended directly.
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    // Shared by all instances. Together with the process id it keeps names apart: the second
    // folder of process 1234 ends in "1234-2".
    static int serial = 0;
    path_ = std::wstring(temp, length) + L"vxbak-native-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++serial);
    // CreateDirectoryW also fails when the name is taken, so an old folder is not mistaken for a
    // fresh one. The result is only stored here; tests assert Created() before they use the path.
    created_ = CreateDirectoryW(path_.c_str(), nullptr) != FALSE;
  }
  ~TempFolder() {
    // The overload with an error code reports failures there instead of throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path_), ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool Created() const { return created_; }
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
  bool created_ = false;
};

std::wstring SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"?";
  std::unique_ptr<WCHAR, LocalFreeDeleter> holder(text);
  // The returned string is built from the text before the holder frees it.
  return text;
}

std::wstring CurrentUserSidText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"?";
  DWORD size = 0;
  // Called without a buffer only to learn the size. This call is expected to fail and still sets
  // size; if size stays 0, the second call is skipped.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  BOOL ok = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  // The Sid pointer refers to memory inside the buffer, so the text must be made while the buffer
  // lives. The token is no longer needed for that.
  return ok ? SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) : L"?";
}

// One access control entry in comparable form. For types other than allowed and denied, the mask
// stays 0 and the SID stays empty.
struct AceView {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::wstring sid;
};

// read stays false both when the query fails and when the object has no DACL at all; aces is empty
// in both cases.
struct DaclView {
  bool read = false;
  bool isProtected = false;
  std::vector<AceView> aces;
};

DaclView ReadDacl(const std::wstring& path) {
  DaclView view;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS) {
    return view;
  }
  // The dacl pointer refers into the descriptor, so the holder has to outlive the loop below.
  std::unique_ptr<void, LocalFreeDeleter> holder(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  view.read = dacl != nullptr;
  view.isProtected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* header = static_cast<ACE_HEADER*>(ace);
    AceView entry{header->AceType, header->AceFlags, 0, L""};
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE) {
      // Allowed and denied entries share one layout: header, mask, SID.
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
      entry.mask = allowed->Mask;
      // SidStart is the first DWORD of a SID stored inside the entry, so its address is the
      // address of the SID.
      entry.sid = SidText(&allowed->SidStart);
    }
    view.aces.push_back(entry);
  }
  return view;
}

// The well-known SIDs of SYSTEM and the Administrators group, followed by the user running the
// test.
std::set<std::wstring> OwnerOnlySids() { return {L"S-1-5-18", L"S-1-5-32-544", CurrentUserSidText()}; }

// Every entry grants full control to one of SYSTEM, Administrators and the
// current user, each of them once, with the expected inheritance flags.
void ExpectOwnerOnly(const DaclView& view, BYTE flags, const char* what) {
  SCOPED_TRACE(what);
  // The set and the count work together. If SYSTEM came twice beside one other SID, the count
  // would still be 3, but the set would hold two and differ.
  std::set<std::wstring> seen;
  for (const AceView& ace : view.aces) {
    EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace.mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << std::string(ace.sid.begin(), ace.sid.end());
    EXPECT_EQ(ace.flags, flags) << std::string(ace.sid.begin(), ace.sid.end());
    seen.insert(ace.sid);
  }
  EXPECT_EQ(view.aces.size(), 3u);
  EXPECT_EQ(seen, OwnerOnlySids());
}

std::wstring Wide(const std::u8string& text) {
  std::wstring wide;
  // A length of -1 makes the result count the terminator, so even empty text gives 1. The last
  // resize takes that unit off again, leaving 0.
  int length = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(text.c_str()), -1, nullptr, 0);
  wide.resize(static_cast<size_t>(length));
  MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(text.c_str()), -1, wide.data(), length);
  wide.resize(static_cast<size_t>(length) - 1);
  return wide;
}

TEST(RestrictToOwner, FolderAndWhatIsCreatedInsideAreForSystemAdministratorsAndOwnerOnly) {
  TempFolder folder;
  ASSERT_TRUE(folder.Created());
  ASSERT_EQ(vxplat::RestrictToOwner(folder.Path().c_str()), static_cast<DWORD>(ERROR_SUCCESS));

  DaclView own = ReadDacl(folder.Path());
  // Only under Wine does an unexpected list skip the test. On Windows the same result goes on to
  // the checks below and fails there.
  if (vxplat::RunningUnderWine() && (!own.read || !own.isProtected || own.aces.size() != 3)) {
    GTEST_SKIP() << "Wine did not keep the ACL it was given (it answers one made from the Unix mode)";
  }
  ASSERT_TRUE(own.read);
  // Protected: the parent's entries (on ProgramData, every user may create
  // files) do not come back as inherited ones.
  EXPECT_TRUE(own.isProtected);
  ExpectOwnerOnly(own, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, "folder");

  // What the owner creates inside inherits the same three entries and nothing
  // else, so other users can neither read nor plant files there.
  std::wstring file = folder.Path() + L"\\a.zip";
  // Without security attributes the new file takes its access list from the inheritable entries of
  // the folder, which is what the test is about.
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(handle);
  std::wstring subfolder = folder.Path() + L"\\sub";
  ASSERT_TRUE(CreateDirectoryW(subfolder.c_str(), nullptr)) << GetLastError();

  DaclView fileView = ReadDacl(file);
  DaclView subfolderView = ReadDacl(subfolder);
  if (vxplat::RunningUnderWine() && (fileView.aces.empty() || subfolderView.aces.empty())) {
    GTEST_SKIP() << "Wine does not pass a folder's inheritable ACEs on to new files";
  }
  // A file has nothing to pass on, so its entries carry only the inherited mark. The subfolder
  // below keeps both inheritance flags as well, for what is created deeper down.
  ExpectOwnerOnly(fileView, INHERITED_ACE, "file inside");
  ExpectOwnerOnly(subfolderView, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERITED_ACE, "folder inside");
}

TEST(RestrictToOwner, ReportsWhyItFailed) {
  TempFolder folder;
  ASSERT_TRUE(folder.Created());
  std::wstring missing = folder.Path() + L"\\missing";
  DWORD error = vxplat::RestrictToOwner(missing.c_str());
  EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;
  // An empty path is refused as a bad argument, not reported as a missing file.
  EXPECT_EQ(vxplat::RestrictToOwner(L""), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(NativePath, IsThePathItselfInUtf8) {
  const std::u8string cases[] = {
      u8"C:\\ProgramData\\VradQuarantine\\bakdb.db",
      u8"D:\\Daten\\Übung\\bakdb.db",        // two-byte UTF-8
      u8"C:\\\u6587\u4ef6\\bakdb.db",        // three-byte UTF-8
      u8"\\\\server\\share\\\U0001F600.db",  // a surrogate pair in UTF-16
      u8"",
  };
  for (const std::u8string& expected : cases) {
    // The old content must be replaced. In the case of the empty path only this shows that the
    // output was written.
    std::string native = "unchanged";
    ASSERT_TRUE(vxplat::NativePath(Wide(expected).c_str(), native));
    EXPECT_EQ(native, std::string(reinterpret_cast<const char*>(expected.c_str())));
  }
}

}  // namespace
