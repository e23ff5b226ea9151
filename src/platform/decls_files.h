// Files, folders and directory search of the Win32 subset (non-Windows).
// Paths are Windows paths, mapped onto the host as posix/namespace.h says.
// Every function sets the thread's last error when it fails, with the number
// Windows gives in that case; a successful call leaves it alone unless noted.
// CreateFileW, CloseHandle, ReadFile, WriteFile, SetFilePointer and
// GetFileSize are declared in vxbak/host_helpers.h.
#pragma once

#include "platform/decls_base.h"

// Specific access rights, mapped onto reading and writing.
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define DELETE 0x00010000u

extern "C" {

// ---------------------------------------------------------------------------
// Handles and file I/O. A HANDLE is an object of the layer (a file, a folder
// opened with FILE_FLAG_BACKUP_SEMANTICS, a pipe end, or a search); a stale or
// foreign handle is refused with ERROR_INVALID_HANDLE. All I/O is synchronous:
// an OVERLAPPED argument other than null is refused with
// ERROR_INVALID_PARAMETER. Share modes are accepted and ignored.
//
// CreateFileW notes: new files and folders take the permission bits of their
// parent folder (limited by the umask), the owner always reading and writing;
// FILE_ATTRIBUTE_READONLY, _HIDDEN and _SYSTEM of a new file are applied.
// Writing to a read-only file, or replacing a hidden or system file without
// naming those attributes, fails with ERROR_ACCESS_DENIED, as on Windows.
// Only OPEN_EXISTING follows a symbolic link at the last component: every
// disposition that may create or empty a file refuses one (CREATE_NEW with
// ERROR_FILE_EXISTS, the others with ERROR_CANT_RESOLVE_FILENAME), also one
// planted while the call runs. Attributes are applied to the opened file.
// Opening a FIFO never waits for its other end (Windows answers at once):
// reading it waits for data; writing one that no reader holds open fails
// with ERROR_NOT_READY. GetFileType tells what was opened.

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
// FILE_TYPE_DISK for a file kept on a storage volume, and for a folder;
// FILE_TYPE_PIPE for a pipe (a FIFO) or a socket; FILE_TYPE_CHAR for a device
// (character or block) and for a file of a kernel-generated file system
// (/proc, /sys...), whose size says nothing of what reading gives.
// FILE_TYPE_UNKNOWN with the last error set when the handle is not a file's.
DWORD GetFileType(HANDLE file);
// Any of the three may be null.
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
// A null or all-zero time leaves that time unchanged. The creation time
// cannot be set on Linux: it is accepted and ignored.
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);
// Cuts or extends the file to the current position.
BOOL SetEndOfFile(HANDLE file);
// On a folder handle (FILE_FLAG_BACKUP_SEMANTICS, opened with write access)
// flushes the folder's entries, so that names made in it survive a power cut.
BOOL FlushFileBuffers(HANDLE file);
// An anonymous pipe: reading the read end after the write end was closed
// fails with ERROR_BROKEN_PIPE; writing after the read end was closed fails
// with ERROR_NO_DATA. Neither end can seek. `size` is a hint and is ignored.
BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES attributes, DWORD size);

// ---------------------------------------------------------------------------
// Attributes. Directory and read-only come from the file mode (a file without
// its owner's write bit is read-only); hidden, system, a cleared archive bit
// and a folder's read-only bit are kept in an extended attribute where the
// file system has them, and are silently not kept where it has none. A file
// with no bit at all reports FILE_ATTRIBUTE_NORMAL. FILE_ATTRIBUTE_DEVICE
// marks a name that stands for a FIFO, a socket or a device.

DWORD GetFileAttributesW(LPCWSTR path);
// Only GetFileExInfoStandard; other levels fail with ERROR_INVALID_PARAMETER.
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);

// ---------------------------------------------------------------------------
// Folders and names.

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL DeleteFileW(LPCWSTR path);
// MOVEFILE_DELAY_UNTIL_REBOOT with no new name deletes at once: a file in use
// can be unlinked safely here. With a new name it moves at once.
// MOVEFILE_WRITE_THROUGH returns once the move is durable: the target's
// folder (and the source's, when another) is flushed, and a copy's data
// before it; a failed flush fails the call, the move itself being done.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags);
BOOL MoveFileW(LPCWSTR existing, LPCWSTR newName);
// Never writes through a link at `newName` (as CreateFileW); nor does a move
// to another file system, which copies.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR newName, BOOL failIfExists);

// Space of the volume holding the folder (null: the current folder). Each
// out-argument may be null.
BOOL GetDiskFreeSpaceExW(LPCWSTR folder, PULARGE_INTEGER freeBytesToCaller, PULARGE_INTEGER totalBytes,
                         PULARGE_INTEGER totalFreeBytes);

// The functions below that fill a buffer return the length written (no
// terminator counted) when it fits, else the size needed with the terminator;
// 0 on failure.

// No short names exist here: both return the path as given, once it exists.
DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD size);
DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size);
// Textual: makes the path absolute and resolves "." and "..". `filePart`
// (may be null) receives the start of the last component, or null when the
// path ends with a separator.
DWORD GetFullPathNameW(LPCWSTR fileName, DWORD size, LPWSTR buffer, LPWSTR* filePart);
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
// TMP, TEMP, TMPDIR or /tmp in Windows form, with a trailing backslash.
DWORD GetTempPathW(DWORD size, LPWSTR buffer);

// ---------------------------------------------------------------------------
// Directory search. Wildcards * and ? in the last component match without
// regard to ASCII case; "." and ".." come first where they match (never at a
// drive's root); the other entries follow in order of their names. A path
// without wildcards finds that one entry. Nothing matching: ERROR_FILE_NOT_FOUND;
// missing folder: ERROR_PATH_NOT_FOUND; end of the search: ERROR_NO_MORE_FILES.
// A symbolic link is listed with FILE_ATTRIBUTE_REPARSE_POINT and the tag
// IO_REPARSE_TAG_SYMLINK in dwReserved0, as on Windows, and otherwise with
// its target's attributes, size and times (archive alone when it has none).

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE search);

}  // extern "C"
