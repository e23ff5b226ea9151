// Security identifiers and access control lists as real structures with the
// Windows layout, the local heap, and the named-object security calls of a
// volume that keeps no ACLs.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/namespace.h"

namespace {

constexpr DWORD kSidHeader = 8;  // revision, count, authority
// 4 bytes of header and 4 of access mask; the SID of an allow or deny entry starts at this offset.
constexpr DWORD kAceHeader = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
constexpr WORD kSelfRelative = 0x8000;
constexpr WORD kDaclPresent = 0x0004;

// The self-relative security descriptor handed out by GetNamedSecurityInfoW:
// no owner, group or ACLs; a DACL that is present but null grants everything.
struct SecurityDescriptorRelative {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  DWORD Owner;
  DWORD Group;
  DWORD Sacl;
  DWORD Dacl;
};

// Looks only at the revision and the count, so the caller must vouch that the memory behind the
// pointer is as long as the count implies.
bool ValidSid(const void* sid) {
  auto* s = static_cast<const SID*>(sid);
  return s != nullptr && s->Revision == SID_REVISION && s->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

// Does no checks of its own, so call it after ValidSid. A SID with two sub-authorities takes 8 + 4
// * 2 = 16 bytes.
DWORD SidLength(const void* sid) { return kSidHeader + 4u * static_cast<const SID*>(sid)->SubAuthorityCount; }

BYTE* AclBytes(PACL acl) { return reinterpret_cast<BYTE*>(acl); }

// Walks the ACEs: true with the offset just past the last one when every ACE
// lies within the ACL; `offsets` (if given) receives the start of `index`.
bool WalkAcl(PACL acl, DWORD* used, DWORD index = 0, DWORD* offset = nullptr) {
  if (acl == nullptr || acl->AclRevision < ACL_REVISION || acl->AclRevision > ACL_REVISION_DS ||
      acl->AclSize < sizeof(ACL)) {
    return false;
  }
  DWORD position = sizeof(ACL);
  // An `index` past the last ACE leaves `*offset` untouched, so callers must compare it with
  // AceCount themselves. An empty ACL gives `*used` = sizeof(ACL).
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    if (position + sizeof(ACE_HEADER) > acl->AclSize) return false;
    ACE_HEADER header;
    // Copied out so that the read does not depend on how the caller's buffer is aligned.
    std::memcpy(&header, AclBytes(acl) + position, sizeof header);
    // The minimum size guarantees that the walk moves forward, and the multiple of 4 keeps the
    // next ACE aligned relative to the start of the ACL.
    if (header.AceSize < sizeof(ACE_HEADER) || header.AceSize % 4 != 0 || position + header.AceSize > acl->AclSize) {
      return false;
    }
    if (i == index && offset != nullptr) *offset = position;
    position += header.AceSize;
  }
  *used = position;
  return true;
}

// Appends one ACE at the end of the used part. All checks come before the first write, so a failed
// call leaves the ACL as it was. Entries stay in the order of the calls, which matters because
// Windows evaluates them in sequence.
BOOL AddAce(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid, BYTE type) {
  DWORD used = 0;
  if (!WalkAcl(acl, &used)) return vxplat::Fail(ERROR_INVALID_ACL);
  if (!ValidSid(sid)) return vxplat::Fail(ERROR_INVALID_SID);
  if ((flags & ~static_cast<DWORD>(VALID_INHERIT_FLAGS)) != 0) return vxplat::Fail(ERROR_INVALID_FLAGS);
  if (revision < ACL_REVISION || revision > ACL_REVISION_DS) return vxplat::Fail(ERROR_REVISION_MISMATCH);
  DWORD size = kAceHeader + SidLength(sid);
  // With a 16-byte SID the ACE takes 24 bytes, so an empty ACL of 32 bytes (8 of them header)
  // holds exactly one.
  if (used + size > acl->AclSize) return vxplat::Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
  // Neither cast loses bits: the flags have passed the mask test, and the size is at most 8 + 8 +
  // 4 * 15 = 76.
  ACE_HEADER header{type, static_cast<BYTE>(flags), static_cast<WORD>(size)};
  BYTE* ace = AclBytes(acl) + used;
  std::memcpy(ace, &header, sizeof header);
  std::memcpy(ace + sizeof header, &mask, sizeof mask);
  std::memcpy(ace + kAceHeader, sid, SidLength(sid));
  // The revision is only ever raised, so a lower `revision` does not downgrade an ACL.
  if (revision > acl->AclRevision) acl->AclRevision = static_cast<BYTE>(revision);
  ++acl->AceCount;
  return TRUE;
}

// Whether the named file exists; the Win32 error when it does not.
DWORD CheckFileObject(LPCWSTR name, SE_OBJECT_TYPE type) {
  // Only the outcome of the resolution counts; the host path is dropped. Building it may throw
  // bad_alloc, which the extern "C" callers catch.
  if (name == nullptr || type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  std::string host;
  DWORD error = ERROR_SUCCESS;
  if (!vxplat::ResolvePath(name, vxplat::Resolve::Existing, host, error)) return error;
  return ERROR_SUCCESS;
}

// Sets the last error too, so that callers may read either.
DWORD Result(DWORD error) {
  SetLastError(error);
  return error;
}

}  // namespace

extern "C" {

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  if (vxplat::ShouldFail(__func__)) return nullptr;
  // malloc(0) may return null, which callers would take for a failure, so one byte is requested
  // instead.
  size_t size = bytes == 0 ? 1 : bytes;
  void* memory = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
  if (memory == nullptr) vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
  return memory;
}

// Also releases the descriptors from GetNamedSecurityInfoW, which come from LocalAlloc. Null is
// accepted, and the null result means success.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1, DWORD sub2,
                              DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  if (authority == nullptr || sid == nullptr) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  *sid = nullptr;
  if (count > 8) return vxplat::Fail(ERROR_INVALID_SID);
  // Room for all eight sub-authorities (8 + 32 = 40 bytes) is allocated whatever `count` is;
  // SidLength still reports only the ones in use.
  auto* s = static_cast<SID*>(std::calloc(1, kSidHeader + 4u * 8u));
  if (s == nullptr) return vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
  s->Revision = SID_REVISION;
  s->SubAuthorityCount = count;
  s->IdentifierAuthority = *authority;
  const DWORD values[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  // Arguments past `count` are ignored.
  std::memcpy(reinterpret_cast<BYTE*>(s) + kSidHeader, values, 4u * count);
  *sid = s;
  return TRUE;
}

PVOID FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

BOOL IsValidSid(PSID sid) { return ValidSid(sid) ? TRUE : FALSE; }

BOOL EqualSid(PSID a, PSID b) {
  if (!ValidSid(a) || !ValidSid(b)) return vxplat::Fail(ERROR_INVALID_SID);
  // Lets a caller tell the two FALSE results apart: ERROR_SUCCESS means different SIDs,
  // ERROR_INVALID_SID a malformed one.
  SetLastError(ERROR_SUCCESS);
  // Comparing lengths first keeps memcmp within both SIDs.
  return SidLength(a) == SidLength(b) && std::memcmp(a, b, SidLength(a)) == 0 ? TRUE : FALSE;
}

DWORD GetLengthSid(PSID sid) { return ValidSid(sid) ? SidLength(sid) : 0; }

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  if (acl == nullptr) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  if (length < sizeof(ACL)) return vxplat::Fail(ERROR_INSUFFICIENT_BUFFER);
  // AclSize is a WORD, so a longer buffer could not be described.
  if (length > 0xFFFF || revision < ACL_REVISION || revision > ACL_REVISION_DS) {
    return vxplat::Fail(ERROR_INVALID_PARAMETER);
  }
  acl->AclRevision = static_cast<BYTE>(revision);
  acl->Sbz1 = 0;
  // Rounded down to a multiple of 4, so 30 becomes 28; the length test above keeps it from falling
  // below the header size. Bytes after the header are not cleared.
  acl->AclSize = static_cast<WORD>(length & ~3u);
  acl->AceCount = 0;
  acl->Sbz2 = 0;
  return TRUE;
}

BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  return AddAce(acl, revision, flags, mask, sid, ACCESS_ALLOWED_ACE_TYPE);
}

BOOL AddAccessDeniedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  return AddAce(acl, revision, flags, mask, sid, ACCESS_DENIED_ACE_TYPE);
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  DWORD used = 0;
  DWORD offset = 0;
  if (!WalkAcl(acl, &used, index, &offset)) return vxplat::Fail(ERROR_INVALID_ACL);
  // Tested after the walk, which leaves `offset` at 0 for an index out of range. The pointer given
  // back leads into the caller's ACL, so a later DeleteAce can change what it points to.
  if (ace == nullptr || index >= acl->AceCount) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  *ace = AclBytes(acl) + offset;
  return TRUE;
}

BOOL DeleteAce(PACL acl, DWORD index) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  DWORD used = 0;
  DWORD offset = 0;
  if (!WalkAcl(acl, &used, index, &offset)) return vxplat::Fail(ERROR_INVALID_ACL);
  if (index >= acl->AceCount) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  ACE_HEADER header;
  std::memcpy(&header, AclBytes(acl) + offset, sizeof header);
  // Closes the gap; the ranges may overlap, hence memmove. With three 24-byte ACEs, deleting index
  // 1 (offset 32, used 80) moves 24 bytes from 56 to 32, and the vacated bytes 56 to 79 are then
  // zeroed.
  std::memmove(AclBytes(acl) + offset, AclBytes(acl) + offset + header.AceSize, used - offset - header.AceSize);
  std::memset(AclBytes(acl) + used - header.AceSize, 0, header.AceSize);
  --acl->AceCount;
  return TRUE;
}

BOOL GetAclInformation(PACL acl, LPVOID information, DWORD length, ACL_INFORMATION_CLASS informationClass) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  DWORD used = 0;
  if (!WalkAcl(acl, &used)) return vxplat::Fail(ERROR_INVALID_ACL);
  if (information == nullptr) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  if (informationClass == AclSizeInformation) {
    if (length < sizeof(ACL_SIZE_INFORMATION)) return vxplat::Fail(ERROR_INSUFFICIENT_BUFFER);
    // The used bytes include the ACL header: one 24-byte ACE in a 64-byte ACL gives 32 used and 32
    // free.
    ACL_SIZE_INFORMATION size{acl->AceCount, used, acl->AclSize - used};
    std::memcpy(information, &size, sizeof size);
    return TRUE;
  }
  if (informationClass == AclRevisionInformation) {
    if (length < sizeof(ACL_REVISION_INFORMATION)) return vxplat::Fail(ERROR_INSUFFICIENT_BUFFER);
    ACL_REVISION_INFORMATION revision{acl->AclRevision};
    std::memcpy(information, &revision, sizeof revision);
    return TRUE;
  }
  return vxplat::Fail(ERROR_INVALID_PARAMETER);
}

DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION information,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (vxplat::ShouldFail(__func__)) return GetLastError();
  // Outputs are cleared before the checks that can fail, so no stale pointer is left in them.
  // Owner, group and ACLs stay null on success too.
  for (PSID* out : {owner, group}) {
    if (out != nullptr) *out = nullptr;
  }
  for (PACL* out : {dacl, sacl}) {
    if (out != nullptr) *out = nullptr;
  }
  if (descriptor != nullptr) *descriptor = nullptr;
  try {
    if (DWORD error = CheckFileObject(objectName, objectType); error != ERROR_SUCCESS) return Result(error);
  } catch (const std::bad_alloc&) {
    return Result(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (descriptor != nullptr) {
    // LPTR zeroes the memory, which leaves all four offsets at 0. The caller owns the block and
    // frees it with LocalFree.
    auto* sd = static_cast<SecurityDescriptorRelative*>(LocalAlloc(LPTR, sizeof(SecurityDescriptorRelative)));
    if (sd == nullptr) return Result(ERROR_NOT_ENOUGH_MEMORY);
    sd->Revision = 1;
    // Gives 0x8004 when the DACL was asked for, else 0x8000. The present bit together with a zero
    // DACL offset is what expresses a null DACL.
    sd->Control = static_cast<WORD>(kSelfRelative | ((information & DACL_SECURITY_INFORMATION) ? kDaclPresent : 0));
    *descriptor = sd;
  }
  return Result(ERROR_SUCCESS);
}

DWORD SetNamedSecurityInfoW(LPWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION, PSID, PSID, PACL,
                            PACL) {
  if (vxplat::ShouldFail(__func__)) return GetLastError();
  try {
    if (DWORD error = CheckFileObject(objectName, objectType); error != ERROR_SUCCESS) return Result(error);
  } catch (const std::bad_alloc&) {
    return Result(ERROR_NOT_ENOUGH_MEMORY);
  }
  // Nothing is applied: the security arguments are unnamed and ignored. A bad or missing object is
  // reported first, and an existing file gets this error.
  return Result(ERROR_NOT_SUPPORTED);
}

}  // extern "C"
