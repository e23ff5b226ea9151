// The quarantine folder: one hidden folder per machine, "VradQuarantine" in
// the common application-data folder, that holds every backup archive and
// the index database. Nothing is cached: each caller locates the folder
// again and checks that it exists before it works in it. No lock guards
// these operations. Lack of memory raises std::bad_alloc.
//
// On Linux the folder and everything the module creates in it are accessible
// to their owner only (folders 0700, files 0600): the archives' password is a
// known default, so a folder that others could read would expose the
// quarantined files, and one they could write would let them plant archives.
#pragma once

#include "platform/win32.h"

namespace Orvane {

// The folder's path, without a trailing backslash, in `path`. Returns the
// result of SHGetFolderPathW for the common application-data folder (created
// when missing); on a negative result `path` is left unchanged.
HRESULT GetQuarantineFolder(WString& path);

// Creates every missing folder on `path`, from the left, each hidden.
// 0 when at least one folder was created; 1 when all existed (or `path` is
// empty); the Win32 error as an HRESULT (E_FAIL without one) when a folder
// cannot be created, the folders created so far staying.
HRESULT CreateFolderPath(const WString& path);

// The access control of a freshly created quarantine folder. On Windows 6.0
// and later, and on Linux, it becomes accessible to its owner only
// (RestrictQuarantineItem); before 6.0 it gets a DACL denying traverse to
// Everyone and granting generic read to Users. 0 when done or not needed; a failure
// HRESULT when a step failed; 1 when the work stopped on lack of memory.
HRESULT ProtectQuarantineFolder(const WString& path);

// What backing up and opening the index do before they work in the folder:
// locates it and, when it is missing, creates it and protects it (whose
// outcome does not matter); a folder that was there is checked first
// (CheckExistingQuarantineFolder). S_OK with the path, or the failure of
// locating, creating or checking it.
HRESULT FindOrCreateQuarantineFolder(WString& path);

// Locates the folder and creates and protects it when missing. Negative when
// it cannot be located, created or (when it was there) checked; 0 when it
// existed, or was created and protected; 1 when nothing had to be created
// after all, or protecting it failed.
HRESULT EnsureQuarantineFolder(WString& path);

// A folder found in place may have been made by another user, who could
// then read the backups or plant archives and an index: it is refused when
// another user (not root) owns it, and tightened when others may write it
// (vxplat::SecureExistingFolder). S_OK; E_ACCESSDENIED when refused, with a
// line at level 10; another failure HRESULT when it cannot be checked.
HRESULT CheckExistingQuarantineFolder(const WString& path);

// The two access entries that ProtectQuarantineFolder gives a folder on
// Windows before 6.0, written into `acl` (of `size` bytes): deny FILE_TRAVERSE
// to Everyone (S-1-1-0), then allow FILE_GENERIC_READ to Users
// (S-1-5-32-545), both inherited by files and subfolders. A Win32 error, 0 on
// success.
DWORD BuildOldWindowsQuarantineAcl(PACL acl, DWORD size);
// Bytes that BuildOldWindowsQuarantineAcl needs.
DWORD OldWindowsQuarantineAclSize();

// Makes a file or folder that the module created in the quarantine folder
// accessible to its owner only (vxplat::RestrictToOwner: on Windows SYSTEM,
// the Administrators and the current user). A Win32 error, 0 on success.
DWORD RestrictQuarantineItem(const WCHAR* path);

}  // namespace Orvane
