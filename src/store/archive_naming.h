// Names in the quarantine folder and the age test of backups, shared by every
// operation of the backup store.
#pragma once

#include "platform/win32.h"

namespace Orvane {

// An archive's extension, as the index rebuild searches for it
// (common/store_names.h writes and reads the whole name).
inline constexpr WCHAR kArchiveExtension[] = TEXT(".zqb");
// The entry of a backup archive that holds the backed-up file's bytes.
inline constexpr WCHAR kFileEntryName[] = TEXT("pack.ovzip");
// Extension of the files that are written under a temporary name in the
// quarantine folder before they are renamed to their final one.
inline constexpr WCHAR kTemporaryExtension[] = TEXT(".tmp");

// The archive's file name for a content: the 16 bytes of its MD5, then its
// CRC-32 most significant byte first, two lower-case hexadecimal digits a
// byte, and ".zqb".
WString ArchiveName(const BYTE (&md5)[16], DWORD crc32);

// The quarantine folder (created and protected when missing) joined with the
// archive's name. S_OK, or the failure of locating or creating the folder.
HRESULT BuildArchivePath(const BYTE (&md5)[16], DWORD crc32, WString& path);

// Looks the archive file up by name (a directory search): true with its
// size in `high` and `low` when it is there; false, with both zero, when not.
bool FindArchiveFile(const WString& path, DWORD& high, DWORD& low);

// True for a file name that is an archive's: 40 hexadecimal digits and
// ".zqb" (any case). Fills the digests it names.
bool ParseArchiveName(const WCHAR* name, BYTE (&md5)[16], DWORD& crc32);

// True when `time` lies more than 30 days before the current time: the
// backup has expired. A zero time is always outside; a time after now is
// inside, however far ahead (a wrong clock is no reason to delete a backup).
bool OutsideRetentionWindow(const FILETIME& time);

// `path` cut to its first 220 characters, then "." and the 32 lower-case
// hexadecimal digits of a new GUID's bytes in memory order. E_INVALIDARG for
// an empty path; the failure of CoCreateGuid.
HRESULT MakeTemporaryName(const WString& path, WString& name);

// A temporary name for writing or setting aside a file of the quarantine
// folder: `path`, ".", the 32 digits of a new GUID and ".tmp". Never cut, so
// that it stays in the folder (where the stale-file sweep looks) however
// long the folder's path is. E_INVALIDARG for an empty path; the failure of
// CoCreateGuid.
HRESULT MakeQuarantineTemporaryName(const WString& path, WString& name);

// A FILETIME as one 64-bit count of 100 ns, and back.
inline ULONGLONG FileTimeValue(const FILETIME& time) {
  return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace Orvane
