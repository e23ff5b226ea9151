// The few platform services that have no Win32 name of their own but differ
// between systems. Implemented in posix/ and in win/.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxplat {

// The path, as UTF-8, under which the host's own libraries (SQLite) open the
// file named by `winPath`: on Windows the path itself, elsewhere the host path
// it maps to (the file itself need not exist; its folder must). False with the
// thread's last error set when the path cannot be mapped.
bool NativePath(LPCWSTR winPath, std::string& nativePath);

// Makes the file or folder at `winPath` accessible to its owner only: on
// Windows a protected DACL granting full control to SYSTEM, the Administrators
// group and the current user (inherited by what is created inside); on POSIX
// mode 0700 for a folder and 0600 for a file. Returns a Win32 error, 0 on success.
DWORD RestrictToOwner(LPCWSTR winPath);

// Checks a folder that exists already before private files are kept in it,
// since someone else may have made it. On POSIX a folder owned by a user
// other than the caller and root (the folder or a link standing for it) is
// refused; one owned by the caller that others may write is made 0700. On
// Windows a folder whose access control list lets anyone but SYSTEM, the
// Administrators and its owner write (or that has no list) gets the
// protected owner-only list of RestrictToOwner, and is refused when that
// cannot be set. Returns a Win32 error (ERROR_ACCESS_DENIED when refused),
// 0 when the folder may be used.
DWORD SecureExistingFolder(LPCWSTR winPath);

// True when running under Wine rather than on Windows itself (always false on
// POSIX), so that tests of what Wine does not model can skip with a reason.
bool RunningUnderWine();

// A lock on a folder that cooperating processes take to tell one another
// that they are at work in it: many share it, one takes it alone. On POSIX an
// advisory lock (flock) on the folder; Windows has no such lock on a folder,
// and there Share and TryExclusive always succeed (an open file's sharing
// tells there who is at work). Released when the object goes.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Shares the lock of `winPath`, waiting while a process holds it alone.
  // False when the folder cannot be locked.
  bool Share(LPCWSTR winPath);
  // Takes the lock alone without waiting: true when nobody holds it.
  bool TryExclusive(LPCWSTR winPath);

 private:
  long long descriptor_ = -1;
};

// True when another process holds the file under a lock (on POSIX an flock
// or a byte-range write lock; on Windows it is open without sharing): a
// writer is at work on it.
bool FileIsHeld(LPCWSTR winPath);

// Opens `url` in the desktop's browser (xdg-open on POSIX, the shell on
// Windows); false when none could be started.
bool OpenInBrowser(const std::string& url);

}  // namespace vxplat
