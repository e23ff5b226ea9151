// SIDs and ACLs as the quarantine folder's protection builds them, the
// named-object security of a volume without ACLs, and owner-only modes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/native.h"
#include "platform/win32.h"
#include "system_test_support.h"

namespace {

// A SID freed with the test.
class CSid {
 public:
  // The authority is taken by value because the call wants a pointer to a changeable one, and the
  // shared constants are const. With a count of 1 the value of b is not used. EXPECT is used
  // because ASSERT returns from the function, which a constructor does not allow.
  CSid(SID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD a, DWORD b = 0) {
    EXPECT_TRUE(AllocateAndInitializeSid(&authority, count, a, b, 0, 0, 0, 0, 0, 0, &sid_));
  }
  // Memory from AllocateAndInitializeSid has to go back through FreeSid.
  ~CSid() { FreeSid(sid_); }
  // The object keeps ownership, so the pointer is good only as long as the object lives.
  PSID get() const { return sid_; }

 private:
  PSID sid_ = nullptr;
};

const SID_IDENTIFIER_AUTHORITY kWorld = SECURITY_WORLD_SID_AUTHORITY;
const SID_IDENTIFIER_AUTHORITY kNt = SECURITY_NT_AUTHORITY;

TEST(SystemSecurityIds, WindowsLayout) {
  CSid everyone(kWorld, 1, SECURITY_WORLD_RID);
  CSid users(kNt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS);
  ASSERT_TRUE(IsValidSid(everyone.get()));
  // A SID takes 8 bytes and 4 more for each sub-authority: 8 + 4 = 12 here, and 8 + 8 = 16 for the
  // Users group.
  EXPECT_EQ(GetLengthSid(everyone.get()), 12u);
  EXPECT_EQ(GetLengthSid(users.get()), 16u);
  // S-1-1-0 and S-1-5-32-545 byte for byte.
  const BYTE everyoneBytes[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(everyone.get(), everyoneBytes, sizeof everyoneBytes), 0);
  // The six authority bytes run high to low and end in 5. The sub-authorities are stored low byte
  // first, so 545, which is 0x221, becomes 21 02 00 00.
  const BYTE usersBytes[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 0x02, 0, 0};
  EXPECT_EQ(std::memcmp(users.get(), usersBytes, sizeof usersBytes), 0);

  CSid usersAgain(kNt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS);
  CSid admins(kNt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
  // The two SIDs are separate allocations, so equality has to come from their contents. Users and
  // administrators differ in the last sub-authority alone.
  EXPECT_TRUE(EqualSid(users.get(), usersAgain.get()));
  EXPECT_FALSE(EqualSid(users.get(), admins.get()));
  EXPECT_FALSE(EqualSid(users.get(), everyone.get()));

  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  // Starts non-null, so the null below shows that the failing call cleared it.
  PSID tooMany = &authority;
  SetLastError(0);
  // A SID made by this call holds at most eight sub-authorities, and nine are asked for.
  EXPECT_FALSE(AllocateAndInitializeSid(&authority, 9, 1, 2, 3, 4, 5, 6, 7, 8, &tooMany));
  EXPECT_EQ(tooMany, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
}

// The quarantine folder's DACL: deny Everyone execute/traverse, allow Users
// generic read, both inherited by files and folders.
TEST(SystemAcl, BuildsAndReadsTheTwoAceDacl) {
  CSid everyone(kWorld, 1, SECURITY_WORLD_RID);
  CSid users(kNt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS);
  // The structure's last DWORD is already the start of the SID, so it is taken off to avoid
  // counting it twice: 12 - 4 = 8. The deny and allow forms share this layout.
  const DWORD aceBase = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
  // 8 for the ACL header, 2 * 8 for the ACE bases, and 12 + 16 for the SIDs make 52.
  const DWORD size = sizeof(ACL) + 2 * aceBase + GetLengthSid(everyone.get()) + GetLengthSid(users.get());
  ASSERT_EQ(size, 52u);
  // ACLs and ACEs are read as DWORDs and need that alignment. The array is larger than needed, but
  // the ACL is told of 52 bytes only.
  alignas(4) BYTE storage[64];
  auto* acl = reinterpret_cast<PACL>(storage);
  ASSERT_TRUE(InitializeAcl(acl, size, ACL_REVISION));
  const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  // Deny goes in first, because the calls append in the order made and an access check reads the
  // ACEs from the front.
  ASSERT_TRUE(AddAccessDeniedAceEx(acl, ACL_REVISION, inherit, FILE_EXECUTE, everyone.get()));
  ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_GENERIC_READ, users.get()));
  EXPECT_EQ(acl->AceCount, 2);

  struct Expected {
    BYTE type;
    ACCESS_MASK mask;
    PSID sid;
  };
  // The masks are written as numbers, so a wrong value behind FILE_EXECUTE or FILE_GENERIC_READ
  // would show up here.
  const Expected expected[] = {{ACCESS_DENIED_ACE_TYPE, 0x20, everyone.get()},
                               {ACCESS_ALLOWED_ACE_TYPE, 0x120089, users.get()}};
  for (DWORD i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &ace));
    // One cast serves both entries, since a deny ACE has the same fields in the same places.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, expected[i].type);
    // Object inherit is 1 and container inherit is 2, together 3.
    EXPECT_EQ(allowed->Header.AceFlags, 3);
    // 8 + 12 = 20 for the first ACE and 8 + 16 = 24 for the second.
    EXPECT_EQ(allowed->Header.AceSize, aceBase + GetLengthSid(expected[i].sid));
    EXPECT_EQ(allowed->Mask, expected[i].mask);
    // SidStart is the first part of the SID itself, so its address serves as the SID pointer.
    EXPECT_TRUE(EqualSid(&allowed->SidStart, expected[i].sid));
  }

  ACL_SIZE_INFORMATION info = {};
  ASSERT_TRUE(GetAclInformation(acl, &info, sizeof info, AclSizeInformation));
  EXPECT_EQ(info.AceCount, 2u);
  EXPECT_EQ(info.AclBytesInUse, 52u);
  EXPECT_EQ(info.AclBytesFree, 0u);

  // Full: the next ACE has no room. Past the end: no ACE.
  SetLastError(0);
  // This ACE would need 20 bytes and none are free, although the array behind the ACL has room
  // left.
  EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_ALL_ACCESS, everyone.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALLOTTED_SPACE_EXCEEDED));
  void* ace = nullptr;
  // Indexes count from 0, so with two ACEs the index 2 is the first one past the end.
  EXPECT_FALSE(GetAce(acl, 2, &ace));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // Dropping the first ACE moves the second up and frees its room.
  ASSERT_TRUE(DeleteAce(acl, 0));
  ASSERT_TRUE(GetAce(acl, 0, &ace));
  EXPECT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE);
  // The remaining ACE now begins right behind the 8-byte header. Pointers from an earlier GetAce
  // no longer point at the same ACE after a delete.
  EXPECT_EQ(static_cast<BYTE*>(ace), storage + sizeof(ACL));
  ASSERT_TRUE(GetAclInformation(acl, &info, sizeof info, AclSizeInformation));
  EXPECT_EQ(info.AceCount, 1u);
  // 52 - 20 = 32 bytes stay in use, and the 20 of the deny ACE become free.
  EXPECT_EQ(info.AclBytesInUse, 32u);
  EXPECT_EQ(info.AclBytesFree, 20u);
}

TEST(SystemAcl, RejectsBadStructures) {
  CSid everyone(kWorld, 1, SECURITY_WORLD_RID);
  // Zeroed on purpose: a later step needs memory that is plainly not an ACL yet.
  alignas(4) BYTE storage[64] = {};
  auto* acl = reinterpret_cast<PACL>(storage);
  SetLastError(0);
  // 4 bytes cannot hold even the 8-byte header.
  EXPECT_FALSE(InitializeAcl(acl, 4, ACL_REVISION));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(InitializeAcl(acl, 64, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // An uninitialised ACL, a broken SID, unknown flags.
  EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ, everyone.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
  // From here on the ACL is valid, so the next refusals come from the SID and the flags.
  ASSERT_TRUE(InitializeAcl(acl, 64, ACL_REVISION));
  // The first byte is the SID's revision, and 9 is not a valid one.
  BYTE badSid[12] = {9, 1};
  EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ, badSid));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SID));
  EXPECT_FALSE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0x40, FILE_GENERIC_READ, everyone.get()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

  // An ACE whose size runs past the ACL is not walked into.
  ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, 0, FILE_GENERIC_READ, everyone.get()));
  // The refused calls added nothing, so the ACE just added lies directly behind the header. Its
  // real size is 20, and 200 exceeds the whole 64-byte ACL.
  reinterpret_cast<ACE_HEADER*>(storage + sizeof(ACL))->AceSize = 200;
  void* ace = nullptr;
  EXPECT_FALSE(GetAce(acl, 0, &ace));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ACL));
}

TEST(SystemNamedSecurity, VolumeWithoutAcls) {
  vxtest::CTempFolder folder;
  WString path = folder.Windows();
  // Any non-null value will do. It shows that the call writes the null itself.
  PACL dacl = reinterpret_cast<PACL>(&folder);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(dacl, nullptr);  // a null DACL: no restriction
  // A descriptor is handed out even without a DACL, and the caller has to release it with
  // LocalFree, which returns null on success.
  EXPECT_NE(descriptor, nullptr);
  EXPECT_EQ(LocalFree(descriptor), nullptr);

  EXPECT_EQ(GetNamedSecurityInfoW(folder.Windows("missing").c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The variable still held the freed descriptor, so the failing call must have cleared it.
  EXPECT_EQ(descriptor, nullptr);
  // Here the parent folder is missing too, which gives the path error instead of the file error.
  EXPECT_EQ(GetNamedSecurityInfoW(folder.Windows("missing/inner").c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Setting a DACL is refused openly, so a caller can tell that no protection was applied. The
  // code is both returned and left as the last error.
  EXPECT_EQ(
      SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr),
      static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(SystemRestrictToOwner, Modes) {
  namespace fs = std::filesystem;
  vxtest::CTempFolder folder;
  fs::create_directory(folder.Host() / "sub");
  std::ofstream(folder.Host() / "file.bin") << "x";
  // Both start open to everybody, so the narrow modes found later must come from the calls and not
  // from the process's default mode.
  fs::permissions(folder.Host() / "sub", fs::perms::all);
  fs::permissions(folder.Host() / "file.bin", fs::perms::all);

  EXPECT_EQ(vxplat::RestrictToOwner(folder.Windows("sub").c_str()), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(vxplat::RestrictToOwner(folder.Windows("file.bin").c_str()), static_cast<DWORD>(ERROR_SUCCESS));
  // The mask drops the special mode bits from the comparison. A folder keeps the owner's execute
  // bit, which is needed to enter it, while the file loses it.
  EXPECT_EQ(fs::status(folder.Host() / "sub").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder.Host() / "file.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(vxplat::RestrictToOwner(folder.Windows("missing").c_str()), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(vxplat::RunningUnderWine());
}

}  // namespace
