// The quarantine folder on a temporary drive: located beside the product's
// data folder, created hidden and owner-only, existing folders left alone.
#include "quarantine/quarantine_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "log/debug_log.h"
#include "platform/fault.h"
#include "platform/native.h"
#include "support/quarantine_test.h"

namespace Orvane {
namespace {

namespace fs = std::filesystem;

// Whether the file system under `probe` (a free name) keeps the hidden
// attribute at all.
bool KeepsHidden(const WString& probe) {
  // The answer comes from trying: set the attribute, then read it back. The folder is removed at
  // the end, so the same name is free for the next probe.
  CreateDirectoryW(probe.c_str(), nullptr);
  SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_HIDDEN);
  bool kept = (GetFileAttributesW(probe.c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0;
  RemoveDirectoryW(probe.c_str());
  return kept;
}

void ExpectHiddenFolder(const WString& path, const WString& probe) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so the bit tests below would pass for a folder that
  // does not exist. The check has to stop here.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (KeepsHidden(probe)) {
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
  }
}

class QuarantineFolderTest : public vxtest::QuarantineTest {
 protected:
  WString Folder() const { return QuarantineFolder(); }
  std::string HostFolder() const { return HostQuarantine(); }
  // The qualified name is needed: inside the class the member hides the function of the same name,
  // and an unqualified call would not reach it.
  void ExpectHiddenFolder(const WString& path) { Orvane::ExpectHiddenFolder(path, Win("probe")); }
};

// Creating folders needs only the temporary drive.
class CreateFolderPathTest : public vxtest::TempDriveTest {};

TEST_F(QuarantineFolderTest, LocatedBesideTheProductFolderWithoutCreatingIt) {
  WString path;
  EXPECT_EQ(GetQuarantineFolder(path), S_OK);
  EXPECT_EQ(path, Folder());
  EXPECT_FALSE(fs::exists(HostFolder()));
  EXPECT_FALSE(fs::exists(HostCommonAppData("Vrad")));
}

TEST_F(QuarantineFolderTest, FailureToLocateIsReturnedAndLeavesThePath) {
  VXTEST_REQUIRE_FAULTS();
  // The next call of the named function fails with this error. Win32 error 5 comes back as the
  // HRESULT 0x80070005.
  vxplat::FailNext("SHGetFolderPathW", ERROR_ACCESS_DENIED);
  WString path = TEXT("untouched");
  EXPECT_EQ(GetQuarantineFolder(path), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(path, TEXT("untouched"));

  // A fault serves one call and the first one is used up, so it is set again for the second
  // function.
  vxplat::FailNext("SHGetFolderPathW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(EnsureQuarantineFolder(path), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(fs::exists(HostFolder()));
}

TEST_F(QuarantineFolderTest, MissingFolderIsCreatedHiddenAndOwnerOnly) {
  WString path;
  EXPECT_EQ(EnsureQuarantineFolder(path), 0);
  EXPECT_EQ(path, Folder());
  ExpectHiddenFolder(path);
  ExpectOwnerOnly(path);
  EXPECT_FALSE(fs::exists(HostCommonAppData("Vrad"))) << "no product folder on the way";

  // Found again on the next use; nothing else happens.
  EXPECT_EQ(EnsureQuarantineFolder(path), 0);
  EXPECT_EQ(FindOrCreateQuarantineFolder(path), S_OK);
}

TEST_F(QuarantineFolderTest, ExistingFolderIsLeftAsItIs) {
  // Made with the standard library and not by the code under test, so it starts without the hidden
  // attribute; the last check shows that none was added.
  fs::create_directories(HostFolder());
  // A folder that no one else may write, and that others may read.
#if defined(_WIN32)
  ASSERT_EQ(vxplat::RestrictToOwner(Folder().c_str()), 0u);
#else
  // Mode 0750: the group may list and enter the folder but not write to it, which is not enough to
  // have it changed.
  fs::permissions(HostFolder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
#endif
  // Taken before both calls, so the comparison at the end covers the two functions together.
  std::string before = AccessOf(Folder());
  WString path;
  EXPECT_EQ(EnsureQuarantineFolder(path), 0);
  EXPECT_EQ(FindOrCreateQuarantineFolder(path), S_OK);
  EXPECT_EQ(AccessOf(Folder()), before);
  EXPECT_FALSE(GetFileAttributesW(Folder().c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

// Someone else made the folder (any user may make folders in the common
// application-data folder): they could read the backups and plant archives.
TEST_F(QuarantineFolderTest, FolderThatOthersMayWriteIsMadePrivate) {
  fs::create_directories(HostFolder());
  ASSERT_TRUE(OpenToEveryone(Folder()));
  WString path;
  EXPECT_EQ(FindOrCreateQuarantineFolder(path), S_OK);
  ExpectOwnerOnly(Folder());
  // Opened up again because the call above has just made it private. Each function must meet a
  // folder that others may write.
  ASSERT_TRUE(OpenToEveryone(Folder()));
  EXPECT_EQ(EnsureQuarantineFolder(path), 0);
  ExpectOwnerOnly(Folder());
}

TEST_F(QuarantineFolderTest, FolderOfAnotherUserIsRefused) {
  fs::create_directories(Host("elsewhere/foreign"));
  fs::create_directories(Host("elsewhere/ours"));
  // Tried on a spare folder first, so the cases below can count on ownership changes working.
  if (!GiveToAnotherUser(Host("elsewhere/foreign"))) GTEST_SKIP() << "giving a folder to another user needs root";
  struct Case {
    const char* what;
    // Puts something in the place of the quarantine folder and tells whether that worked.
    // create_directory_symlink returns nothing, so the comma operator supplies the bool after it.
    std::function<bool()> plant;
  } cases[] = {
      {"folder of another user", [&] { return fs::create_directory(HostFolder()) && GiveToAnotherUser(HostFolder()); }},
      {"link to a folder of another user",
       [&] { return fs::create_directory_symlink(Host("elsewhere/foreign"), HostFolder()), true; }},
      {"link of another user to a folder of ours",
       [&] {
         return fs::create_directory_symlink(Host("elsewhere/ours"), HostFolder()), GiveToAnotherUser(HostFolder());
       }},
  };
  // The level is set for the captured message and put back after the loop, because it is not part
  // of the fixture.
  DWORD savedLevel = DebugLevel();
  SetDebugLevel(kLogCrit);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the folder or link of the previous case. For a link, remove_all takes away the link
    // itself and not its target, so the folders under "elsewhere" last through all cases.
    fs::remove_all(HostFolder());
    ASSERT_TRUE(c.plant());
    testing::internal::CaptureStderr();
    WString path;
    EXPECT_EQ(FindOrCreateQuarantineFolder(path), E_ACCESSDENIED);
    EXPECT_EQ(EnsureQuarantineFolder(path), E_ACCESSDENIED);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("!!! [qvbak] the quarantine folder"), std::string::npos) << log;
  }
  SetDebugLevel(savedLevel);
  // Still empty, so neither refused call created anything through the links.
  EXPECT_TRUE(fs::is_empty(Host("elsewhere/foreign")));
  EXPECT_TRUE(fs::is_empty(Host("elsewhere/ours")));
}

TEST_F(QuarantineFolderTest, ProtectionFailureDoesNotStopTheCaller) {
  VXTEST_REQUIRE_FAULTS();
  vxplat::FailNext("RestrictToOwner", ERROR_ACCESS_DENIED);
  WString path;
  // The result has three forms: 0 for a folder that is ready, 1 for one that exists but could not
  // be protected, and a failure HRESULT when there is no usable folder.
  // FindOrCreateQuarantineFolder answers S_OK for the first two.
  EXPECT_EQ(EnsureQuarantineFolder(path), 1);
  EXPECT_TRUE(fs::is_directory(HostFolder()));

  // The folder must be gone so that the second function creates and protects it anew. fs::remove
  // suffices, as the folder is empty.
  fs::remove(HostFolder());
  vxplat::FailNext("RestrictToOwner", ERROR_ACCESS_DENIED);
  EXPECT_EQ(FindOrCreateQuarantineFolder(path), S_OK);
  EXPECT_TRUE(fs::is_directory(HostFolder()));
}

TEST_F(CreateFolderPathTest, CreatesWhatIsMissing) {
  // The expected result is 1 when there is nothing to create, 0 when folders were made, or an
  // error. The rows share one drive and their order matters: "a\b\d\" finds "a\b" from the row
  // before and adds only the last folder.
  struct Case {
    WString path;
    HRESULT expected;
    std::vector<std::string> created;  // host folders below the root
  } cases[] = {
      {WString(), 1, {}},
      {Win("ProgramData"), 1, {}},
      {Win("ProgramData\\"), 1, {}},
      {Win("a\\b\\c"), 0, {"c/a", "c/a/b", "c/a/b/c"}},
      {Win("a\\b\\d\\"), 0, {"c/a/b/d"}},
      {TEXT("\\rooted\\x"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    EXPECT_EQ(CreateFolderPath(c.path), c.expected);
    for (const std::string& folder : c.created) {
      EXPECT_TRUE(fs::is_directory(Host(folder))) << folder;
    }
  }
  ExpectHiddenFolder(Win("a\\b\\c"), Win("probe"));
}

TEST_F(QuarantineFolderTest, CreateFolderPathKeepsWhatItCreatedBeforeAFailure) {
  VXTEST_REQUIRE_FAULTS();
  // The 2 lets the first call through and fails the second: "a" is created, "a\b" is refused and
  // "c" is not reached. Nothing is rolled back.
  vxplat::FailNext("CreateDirectoryW", ERROR_ACCESS_DENIED, 2);
  EXPECT_EQ(CreateFolderPath(Win("a\\b\\c")), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::is_directory(Host("c/a")));
  EXPECT_FALSE(fs::exists(Host("c/a/b")));

  vxplat::FailNext("CreateDirectoryW", ERROR_DISK_FULL);
  WString path;
  EXPECT_EQ(EnsureQuarantineFolder(path), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  // The fault was used up by the call before, so this one creates the folder.
  EXPECT_EQ(FindOrCreateQuarantineFolder(path), S_OK) << "the next use tries again";
}

// Windows before 6.0: deny traverse to Everyone, grant generic read to Users,
// denial first, both inherited by files and subfolders.
TEST(OldWindowsQuarantineAcl, DeniesTraverseToEveryoneAndGrantsReadToUsers) {
  // The size is rounded up to whole DWORDs, so 53 bytes would take 14 elements. Using DWORDs also
  // gives the ACL the alignment it needs.
  std::vector<DWORD> buffer((OldWindowsQuarantineAclSize() + 3) / 4);
  auto* acl = reinterpret_cast<PACL>(buffer.data());
  ASSERT_EQ(BuildOldWindowsQuarantineAcl(acl, static_cast<DWORD>(buffer.size() * 4)), 0u);
  EXPECT_EQ(acl->AclRevision, ACL_REVISION);
  ASSERT_EQ(acl->AceCount, 2);

  // Authority and subauthorities together spell the SID: 1 and {0} is S-1-1-0, Everyone; 5 and
  // {32, 545} is S-1-5-32-545, the Users group.
  struct Expected {
    BYTE type;
    ACCESS_MASK mask;
    BYTE authority;
    std::vector<DWORD> subAuthorities;
  } expected[] = {
      {ACCESS_DENIED_ACE_TYPE, 0x20, 1, {0}},
      {ACCESS_ALLOWED_ACE_TYPE, 0x120089, 5, {32, 545}},
  };
  for (DWORD i = 0; i < 2; ++i) {
    void* raw = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &raw));
    // The denied entry is read through the same structure, as both types place the mask and the
    // SID alike.
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    auto* sid = reinterpret_cast<SID*>(&ace->SidStart);
    EXPECT_EQ(ace->Header.AceType, expected[i].type) << i;
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << i;
    EXPECT_EQ(ace->Mask, expected[i].mask) << i;
    // The authority is six bytes with the highest first, so a small value sits in the last one.
    EXPECT_EQ(sid->IdentifierAuthority.Value[5], expected[i].authority) << i;
    // Must hold before the loop, which indexes both lists by the expected count.
    ASSERT_EQ(sid->SubAuthorityCount, expected[i].subAuthorities.size()) << i;
    for (size_t k = 0; k < expected[i].subAuthorities.size(); ++k) {
      EXPECT_EQ(sid->SubAuthority[k], expected[i].subAuthorities[k]) << i;
    }
  }
  // Eight bytes after the ACL header are too few for the first entry, which takes 20: 4 for its
  // header, 4 for the mask and 12 for a SID with one subauthority.
  EXPECT_EQ(BuildOldWindowsQuarantineAcl(acl, sizeof(ACL) + 8), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
}

}  // namespace
}  // namespace Orvane
