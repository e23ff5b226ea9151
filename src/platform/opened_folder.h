// A folder opened once, and names created, renamed and deleted inside it.
//
// Win32 has no openat: a path is looked up again by every call, so a folder
// on the way that is swapped for a link between two calls splits the steps
// of one job between two places. OpenedFolder looks the folder up once and
// works by names inside it from then on. On POSIX it holds a descriptor of
// the folder (openat, renameat, unlinkat, linkat, O_TMPFILE); on Windows it
// holds the folder's path and uses the path functions, since there the
// system resolves names itself and creating a link needs a privilege.
//
// Temporary files that a crash can leave behind (where the system cannot
// make an unnamed file, and every move-aside name) are named
// kTemporaryPrefix + 32 lower-case hexadecimal digits + kTemporarySuffix,
// for example ".vxbak-restore-0f1e...9a.tmp", so that a check of the folder
// can recognise and remove them (IsTemporaryName).
//
// One thread uses an object at a time; its calls set no last error, they
// return a Win32 error (0 on success).
#pragma once

#include <memory>

#include "platform/win32.h"

namespace vxplat {

inline constexpr WCHAR kTemporaryPrefix[] = TEXT(".vxbak-restore-");
inline constexpr WCHAR kTemporarySuffix[] = TEXT(".tmp");
// The Win32 number of ERROR_STOPPED_ON_SYMLINK: Open met a link it does not
// follow.
inline constexpr DWORD kErrorStoppedOnLink = 681;

// Hexadecimal digits between the prefix and the suffix: a GUID's 16 bytes.
inline constexpr size_t kTemporaryDigits = 32;

// True for a name made by NewTemporaryName (the name alone, no folder).
inline bool IsTemporaryName(LPCWSTR name) {
  if (name == nullptr) return false;
  WString text(name), prefix(kTemporaryPrefix), suffix(kTemporarySuffix);
  if (text.size() != prefix.size() + kTemporaryDigits + suffix.size()) return false;
  if (text.compare(0, prefix.size(), prefix) != 0 || text.compare(text.size() - suffix.size(), suffix.size(), suffix))
    return false;
  for (size_t i = prefix.size(); i < prefix.size() + kTemporaryDigits; ++i) {
    WCHAR c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

class OpenedFolder {
 public:
  OpenedFolder();
  // Discards a temporary file that was not placed, then closes the folder.
  ~OpenedFolder();
  OpenedFolder(const OpenedFolder&) = delete;
  OpenedFolder& operator=(const OpenedFolder&) = delete;

  // Opens the folder that holds the last name of `path` (a Windows path)
  // and gives that name in `name`: the entry of the folder that matches it
  // (exactly, else ignoring the case of ASCII letters, as every lookup of
  // the namespace), or the name as written when there is none. With
  // `createMissing`, folders missing on the way are created, owner-only
  // within what their parent gives others, each only after everything before
  // it was checked. On POSIX a symbolic link on the way is followed only
  // when the caller or root owns it (the rule the kernel applies to links in
  // shared sticky folders); any other link refuses the whole path with
  // kErrorStoppedOnLink before anything is created beyond it.
  // ERROR_PATH_NOT_FOUND when a folder is missing (without `createMissing`)
  // or a name on the way is no folder; ERROR_INVALID_NAME for a path without
  // a last name. An object opened already closes its folder first.
  DWORD Open(LPCWSTR path, bool createMissing, WString& name);

  // The folder as opened, in Windows form (for messages and the path
  // functions on Windows).
  const WString& Path() const;

  // Attributes of the entry `name` (directory, read-only), not following a
  // link at the name: a link is reported as a file. ERROR_FILE_NOT_FOUND
  // when there is none.
  DWORD Attributes(LPCWSTR name, DWORD& attributes) const;
  // Removes the empty folder `name`.
  DWORD RemoveFolder(LPCWSTR name);
  // Deletes the file (or link) `name`, read-only or not.
  DWORD Delete(LPCWSTR name);
  // Deletes the file `name` as soon as the system allows: on POSIX now (a
  // file in use can be unlinked), on Windows at the next start
  // (MOVEFILE_DELAY_UNTIL_REBOOT), for a file in use moved aside.
  DWORD DeleteAtRestart(LPCWSTR name);
  // Renames `from` to `to` inside the folder; `replace` allows replacing a
  // file at `to` (ERROR_ALREADY_EXISTS otherwise).
  DWORD Rename(LPCWSTR from, LPCWSTR to, bool replace);
  // A fresh temporary name (see above), from CoCreateGuid, whose failure is
  // returned as a Win32 error.
  DWORD NewTemporaryName(WString& name);
  // Makes the folder's entries durable: fsync of the folder on POSIX;
  // nothing on Windows, where PlaceTemporary writes through.
  DWORD Flush();

  // Creates the object's temporary file for writing, with the attributes'
  // read-only, hidden and system bits; its permission bits are the owner's
  // read and (unless read-only) write, within the umask. On Linux the file
  // has no name until it is placed, so a crash leaves nothing; where the
  // file system cannot do that it has a temporary name. `file` belongs to
  // the object (never close it); write it, flush it (FlushFileBuffers),
  // then place or discard it. Reserves its temporary name first: a failure
  // to make one is returned before anything is created. One temporary at a
  // time.
  DWORD CreateTemporary(DWORD attributes, HANDLE& file);
  // Closes the temporary file and gives it the name `name`, then flushes
  // the folder. With `replace` a file at `name` is replaced in one rename;
  // without it ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS when `name` is
  // taken, and nothing is replaced. On failure the temporary file stays
  // (closed, possibly under its temporary name) for another PlaceTemporary
  // or DiscardTemporary. When only the final flush fails the name is given
  // and the flush's error returned.
  DWORD PlaceTemporary(LPCWSTR name, bool replace);
  // Closes and removes the temporary file, if any is left.
  void DiscardTemporary();
  // True while a temporary file is created and neither placed nor discarded
  // (after a failed PlaceTemporary: whether it still waits for its name).
  bool HasTemporary() const;

  // What each system's implementation keeps (named here so that its helpers
  // can take it).
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace vxplat
