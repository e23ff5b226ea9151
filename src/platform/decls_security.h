// Security services of the Win32 subset (non-Windows): security identifiers,
// access control lists and the named-object security calls, plus the local
// heap that returns their results.
//
// SIDs and ACLs are real in-memory structures with the Windows layout, so that
// code which builds or reads them behaves as on Windows. Files on this system
// carry no ACLs: GetNamedSecurityInfoW describes an existing file as a volume
// without ACLs does (a security descriptor whose DACL is null, meaning no
// restriction), and SetNamedSecurityInfoW fails with ERROR_NOT_SUPPORTED.
#pragma once

#include "platform/decls_base.h"

extern "C" {

// ---------------------------------------------------------------------------
// Local heap. LocalAlloc gives null with ERROR_NOT_ENOUGH_MEMORY when memory
// runs out; LocalFree(null) is fine and returns null, as on success.
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);

// ---------------------------------------------------------------------------
// Security identifiers: revision 1, up to 15 sub-authorities (8 through
// AllocateAndInitializeSid), 8 + 4 * count bytes.

typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

typedef struct _SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
} SID;

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
#define SECURITY_NULL_SID_AUTHORITY \
  {                                 \
    { 0, 0, 0, 0, 0, 0 }            \
  }
#define SECURITY_WORLD_SID_AUTHORITY \
  {                                  \
    { 0, 0, 0, 0, 0, 1 }             \
  }
#define SECURITY_NT_AUTHORITY \
  {                           \
    { 0, 0, 0, 0, 0, 5 }      \
  }
#define SECURITY_WORLD_RID 0x00000000u
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012u
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020u
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220u
#define DOMAIN_ALIAS_RID_USERS 0x00000221u

// Allocates a SID of `count` (1 to 8) sub-authorities, of which the first
// `count` of the eight values are used; free it with FreeSid.
// ERROR_INVALID_PARAMETER for a bad count or null pointer.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1, DWORD sub2,
                              DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid);
PVOID FreeSid(PSID sid);  // returns null
BOOL IsValidSid(PSID sid);
BOOL EqualSid(PSID a, PSID b);  // FALSE for an invalid SID too
DWORD GetLengthSid(PSID sid);   // of a valid SID

// ---------------------------------------------------------------------------
// Access masks.

// Each is defined only where the file services have not defined it already.
#ifndef DELETE
#define DELETE 0x00010000u
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000u
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000u
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#endif
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ 0x00020000u
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE 0x00020000u
#endif
#ifndef STANDARD_RIGHTS_EXECUTE
#define STANDARD_RIGHTS_EXECUTE 0x00020000u
#endif
#ifndef STANDARD_RIGHTS_ALL
#define STANDARD_RIGHTS_ALL 0x001F0000u
#endif
#ifndef FILE_READ_DATA
#define FILE_READ_DATA 0x0001u
#endif
#ifndef FILE_LIST_DIRECTORY
#define FILE_LIST_DIRECTORY 0x0001u
#endif
#ifndef FILE_WRITE_DATA
#define FILE_WRITE_DATA 0x0002u
#endif
#ifndef FILE_ADD_FILE
#define FILE_ADD_FILE 0x0002u
#endif
#ifndef FILE_APPEND_DATA
#define FILE_APPEND_DATA 0x0004u
#endif
#ifndef FILE_ADD_SUBDIRECTORY
#define FILE_ADD_SUBDIRECTORY 0x0004u
#endif
#ifndef FILE_READ_EA
#define FILE_READ_EA 0x0008u
#endif
#ifndef FILE_WRITE_EA
#define FILE_WRITE_EA 0x0010u
#endif
#ifndef FILE_DELETE_CHILD
#define FILE_DELETE_CHILD 0x0040u
#endif
#ifndef FILE_EXECUTE
#define FILE_EXECUTE 0x0020u
#endif
#ifndef FILE_TRAVERSE
#define FILE_TRAVERSE 0x0020u
#endif
#ifndef FILE_GENERIC_READ
#define FILE_GENERIC_READ 0x00120089u  // read data, attributes, extended attributes; read control; synchronize
#endif
#ifndef FILE_GENERIC_WRITE
#define FILE_GENERIC_WRITE 0x00120116u  // write and append data, attributes, extended attributes; ...
#endif
#ifndef FILE_GENERIC_EXECUTE
#define FILE_GENERIC_EXECUTE 0x001200A0u  // execute, read attributes; read control; synchronize
#endif
#ifndef FILE_ALL_ACCESS
#define FILE_ALL_ACCESS 0x001F01FFu
#endif

// ---------------------------------------------------------------------------
// Access control lists: an 8-byte header followed by the ACEs, each aligned
// to 4 bytes.

typedef struct _ACL {
  BYTE AclRevision;
  BYTE Sbz1;
  WORD AclSize;
  WORD AceCount;
  WORD Sbz2;
} ACL, *PACL;

typedef struct _ACE_HEADER {
  BYTE AceType;
  BYTE AceFlags;
  WORD AceSize;
} ACE_HEADER, *PACE_HEADER;

// The SID starts at SidStart and runs past the end of the structure.
typedef struct _ACCESS_ALLOWED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
} ACCESS_ALLOWED_ACE, *PACCESS_ALLOWED_ACE;

typedef struct _ACCESS_DENIED_ACE {
  ACE_HEADER Header;
  ACCESS_MASK Mask;
  DWORD SidStart;
} ACCESS_DENIED_ACE, *PACCESS_DENIED_ACE;

#define ACL_REVISION 2
#define ACL_REVISION_DS 4
#define ACCESS_ALLOWED_ACE_TYPE 0x0
#define ACCESS_DENIED_ACE_TYPE 0x1
#define OBJECT_INHERIT_ACE 0x01
#define CONTAINER_INHERIT_ACE 0x02
#define NO_PROPAGATE_INHERIT_ACE 0x04
#define INHERIT_ONLY_ACE 0x08
#define INHERITED_ACE 0x10
#define VALID_INHERIT_FLAGS 0x1F

typedef enum _ACL_INFORMATION_CLASS { AclRevisionInformation = 1, AclSizeInformation } ACL_INFORMATION_CLASS;

typedef struct _ACL_REVISION_INFORMATION {
  DWORD AclRevision;
} ACL_REVISION_INFORMATION;

typedef struct _ACL_SIZE_INFORMATION {
  DWORD AceCount;
  DWORD AclBytesInUse;
  DWORD AclBytesFree;
} ACL_SIZE_INFORMATION;

// An empty ACL of `length` bytes (at least sizeof(ACL), at most 0xFFFF,
// rounded down to a multiple of 4) and revision 2 or 4.
// ERROR_INSUFFICIENT_BUFFER when too short, ERROR_INVALID_PARAMETER otherwise.
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
// Append an ACE at the end of the list (the order is the caller's: Windows
// expects denied ACEs before allowed ones). ERROR_ALLOTTED_SPACE_EXCEEDED when
// the ACL has no room, ERROR_INVALID_ACL / ERROR_INVALID_SID for bad
// structures, ERROR_INVALID_FLAGS for flags beyond VALID_INHERIT_FLAGS |
// INHERITED_ACE.
BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid);
BOOL AddAccessDeniedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid);
// The ACE at `index` (from 0), pointing into the ACL; ERROR_INVALID_PARAMETER
// past the end.
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);
// Removes the ACE at `index`, moving the later ones up.
BOOL DeleteAce(PACL acl, DWORD index);
BOOL GetAclInformation(PACL acl, LPVOID information, DWORD length, ACL_INFORMATION_CLASS informationClass);

// ---------------------------------------------------------------------------
// Named-object security.

typedef enum _SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT,
  SE_SERVICE,
  SE_PRINTER,
  SE_REGISTRY_KEY,
  SE_LMSHARE,
  SE_KERNEL_OBJECT,
  SE_WINDOW_OBJECT,
} SE_OBJECT_TYPE;

#define OWNER_SECURITY_INFORMATION 0x00000001u
#define GROUP_SECURITY_INFORMATION 0x00000002u
#define DACL_SECURITY_INFORMATION 0x00000004u
#define SACL_SECURITY_INFORMATION 0x00000008u
#define UNPROTECTED_SACL_SECURITY_INFORMATION 0x10000000u
#define UNPROTECTED_DACL_SECURITY_INFORMATION 0x20000000u
#define PROTECTED_SACL_SECURITY_INFORMATION 0x40000000u
#define PROTECTED_DACL_SECURITY_INFORMATION 0x80000000u

// Returns a Win32 error. For an existing file or folder: ERROR_SUCCESS, every
// requested owner, group, DACL and SACL pointer null (no ACLs here: a null
// DACL grants everything), and `*descriptor` (if asked for) a self-relative
// security descriptor to free with LocalFree. ERROR_FILE_NOT_FOUND /
// ERROR_PATH_NOT_FOUND for a missing one; ERROR_INVALID_PARAMETER for an
// object type other than SE_FILE_OBJECT.
DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION information,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);
// Always fails: ERROR_NOT_SUPPORTED for an existing file (this volume keeps no
// ACLs), ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for a missing one.
DWORD SetNamedSecurityInfoW(LPWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION information, PSID owner,
                            PSID group, PACL dacl, PACL sacl);

}  // extern "C"
