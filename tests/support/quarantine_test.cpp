/*
 * Gives a test a quarantine folder to itself and helps it name that folder and look at who may use
 * it. SetUp marks the folder as owned once the temporary drive stands and, on Windows, once Wine
 * is detected; TearDown goes by that mark, so a machine's real folder stays untouched. Paths come
 * in two forms, Windows ones built on QuarantineFolder and host ones built on HostCommonAppData.
 * The access helpers read permission bits on POSIX and the access control list on Windows, where
 * AccessOf and ExpectOwnerOnly share DaclText.
 */
#include "support/quarantine_test.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/native.h"

namespace vxtest {

namespace fs = std::filesystem;

namespace {

// The host path of a Windows path, for std::filesystem.
fs::path HostPathOf(const WString& winPath) {
#if defined(_WIN32)
  return fs::path(winPath);
#else
  std::string native;
  // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT; a failed
  // mapping fails the test but still returns a path.
  EXPECT_TRUE(vxplat::NativePath(winPath.c_str(), native)) << "cannot map the path, error " << GetLastError();
  return fs::path(native);
#endif
}

#if defined(_WIN32)
// Frees what the security functions allocate with LocalAlloc: the descriptor, its text form and a
// newly built ACL.
struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The machine's common application-data folder, as the module finds it.
WString CommonAppData() {
  WCHAR buffer[MAX_PATH] = {};
  // An empty result means failure. SetUp checks for it, since QuarantineFolder would otherwise
  // yield "\VradQuarantine", a path at the root of the current drive.
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) return WString();
  return WString(buffer);
}

// The DACL of the file or folder in text form ("D:P(A;OICI;FA;;;SY)..."), or
// empty when it cannot be read.
std::string DaclText(const WString& winPath, bool& isProtected, DWORD& fullAccessEntries, DWORD& entries) {
  // `dacl` will point into `descriptor`, so the descriptor alone is freed and must outlive the
  // loop over the entries.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  isProtected = false;
  fullAccessEntries = entries = 0;
  if (GetNamedSecurityInfoW(winPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::string();
  }
  std::unique_ptr<void, LocalFreeDeleter> holder(descriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  isProtected = (control & SE_DACL_PROTECTED) != 0;
  // A null DACL, which grants everyone access, leaves both counts at zero and so cannot pass for
  // the three entries ExpectOwnerOnly wants.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    ++entries;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && allowed->Mask == FILE_ALL_ACCESS) ++fullAccessEntries;
  }
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &text, nullptr)) {
    // Unlike the empty string this says that the list was read but has no text form; the counts
    // and the protected flag are already filled in.
    return "?";
  }
  std::unique_ptr<WCHAR, LocalFreeDeleter> textHolder(text);
  return fs::path(text).string();
}
#endif

}  // namespace

void QuarantineTest::SetUp() {
  TempDriveTest::SetUp();
  // A failed ASSERT in the base SetUp returns from that function alone, so the failure has to be
  // looked for here.
  if (HasFatalFailure()) return;
#if defined(_WIN32)
  if (!vxplat::RunningUnderWine()) {
    GTEST_SKIP() << "needs a quarantine folder of its own; on Windows that is the machine's, which tests leave alone";
  }
  ASSERT_FALSE(CommonAppData().empty());
#endif
  // Set before the removal, so that TearDown tries again even if the removal fails here.
  owned_ = true;
  RemoveQuarantineFolder();
}

void QuarantineTest::TearDown() {
  // TearDown also runs after a skipped or failed SetUp; the flag is false then and the folder is
  // left alone.
  if (owned_) RemoveQuarantineFolder();
  owned_ = false;
  TempDriveTest::TearDown();
}

void QuarantineTest::RemoveQuarantineFolder() const {
  // On POSIX the folder lies on the temporary drive, which goes anyway; under
  // Wine it is the test prefix's own, so each test starts without one.
#if defined(_WIN32)
  std::error_code ignored;
  fs::remove_all(fs::path(QuarantineFolder()), ignored);
  // The outcome is what counts, not the error code: a folder that was never there is fine, one
  // that survived is not.
  ASSERT_FALSE(fs::exists(fs::path(QuarantineFolder()))) << "cannot remove the quarantine folder";
#endif
}

WString QuarantineTest::QuarantineFolder() const {
#if defined(_WIN32)
  return CommonAppData() + TEXT("\\VradQuarantine");
#else
  return Win("ProgramData\\VradQuarantine");
#endif
}

WString QuarantineTest::InQuarantine(const char* relative) const {
  return QuarantineFolder() + TEXT("\\") + W(relative);
}

std::string QuarantineTest::HostCommonAppData(const std::string& relative) const {
#if defined(_WIN32)
  fs::path path = fs::path(CommonAppData()) / fs::path(relative).make_preferred();
  return path.string();
#else
  return Host("c/ProgramData/" + relative);
#endif
}

std::string QuarantineTest::HostQuarantine(const std::string& relative) const {
  // An empty `relative` names the folder itself, without a trailing slash.
  return HostCommonAppData(relative.empty() ? "VradQuarantine" : "VradQuarantine/" + relative);
}

std::string QuarantineTest::AccessOf(const WString& winPath) {
#if defined(_WIN32)
  bool isProtected = false;
  DWORD full = 0, entries = 0;
  return DaclText(winPath, isProtected, full, entries);
#else
  std::error_code error;
  fs::perms perms = fs::status(HostPathOf(winPath), error).permissions() & fs::perms::mask;
  if (error) return std::string();
  char text[8];
  // Four octal digits, so a folder for its owner alone reads "0700".
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(perms));
  return text;
#endif
}

void QuarantineTest::ExpectOwnerOnly(const WString& winPath) {
  fs::path host = HostPathOf(winPath);
  ASSERT_TRUE(fs::exists(host)) << host.string();
#if defined(_WIN32)
  bool isProtected = false;
  DWORD full = 0, entries = 0;
  std::string text = DaclText(winPath, isProtected, full, entries);
  // A folder is protected, so that the parent's entries (every user may
  // create files in the common application-data folder) do not come back as
  // inherited ones; files inside may carry the folder's entries as inherited.
  bool folder = fs::is_directory(host);
  // Three entries, all with full access. An unprotected folder fails even with these, while a file
  // with the same entries passes.
  bool ours = entries == 3 && full == 3 && (isProtected || !folder);
  if (vxplat::RunningUnderWine() && !ours) {
    GTEST_SKIP() << "Wine did not keep the ACL it was given (" << text << "); the owner-only check runs on Windows";
  }
  EXPECT_TRUE(ours) << text;
  EXPECT_NE(text.find(";;;SY)"), std::string::npos) << text;
  EXPECT_NE(text.find(";;;BA)"), std::string::npos) << text;
#else
  // That is 0700 for a folder and 0600 for a file.
  fs::perms expected = fs::is_directory(host) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(fs::status(host).permissions() & fs::perms::mask, expected) << host.string();
#endif
}

bool QuarantineTest::OpenToEveryone(const WString& winPath) {
#if defined(_WIN32)
  EXPLICIT_ACCESSW entry = {};
  entry.grfAccessPermissions = FILE_ALL_ACCESS;
  entry.grfAccessMode = GRANT_ACCESS;
  entry.grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  WCHAR everyone[] = L"EVERYONE";
  entry.Trustee.ptstrName = everyone;
  PACL acl = nullptr;
  // No old ACL is passed in, so the new one holds the Everyone entry alone and replaces the former
  // list instead of adding to it.
  if (SetEntriesInAclW(1, &entry, nullptr, &acl) != ERROR_SUCCESS) return false;
  std::unique_ptr<ACL, LocalFreeDeleter> holder(acl);
  WString name(winPath);
  return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                               nullptr) == ERROR_SUCCESS;
#else
  std::error_code error;
  fs::permissions(HostPathOf(winPath), fs::perms::all, error);
  return !error;
#endif
}

bool QuarantineTest::GiveToAnotherUser(const std::string& hostPath) {
#if defined(_WIN32)
  (void)hostPath;
  return false;
#else
  // Numeric ids need no account of that number on the machine; an exit status of zero means the
  // owner has changed.
  std::string command = "chown -h 4242:4242 '" + hostPath + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
#endif
}

}  // namespace vxtest
