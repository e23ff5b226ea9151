// Who writes into the quarantine right now. Each vxbak run that may leave
// temporary files there (backup, remove, clear, purge) holds a shared lock on
// the quarantine folder while it works; `check --repair` tries the lock
// exclusively, and while it holds it no such run is at work, so the
// temporaries it finds belong to nobody. A lock on a temporary file itself
// (any writer's) keeps that file too. On Windows the folder lock does not
// exist and an open temporary is told by its sharing.
#pragma once

#include "platform/native.h"
#include "platform/win32.h"

namespace vxcli {

class QuarantineLock {
 public:
  QuarantineLock() = default;
  QuarantineLock(const QuarantineLock&) = delete;
  QuarantineLock& operator=(const QuarantineLock&) = delete;

  // Shares the lock of `folder` (module form) for this run, waiting for an
  // exclusive holder (a repair) to finish. False when the folder cannot be
  // locked; the work goes on then, the lock is only a hint.
  bool Share(const WString& folder);
  // Takes the lock alone, without waiting: true when no writer holds it.
  // On Windows always true: the files' own sharing tells there.
  bool TryExclusive(const WString& folder);

 private:
  vxplat::FolderLock lock_;
};

// True when some process holds the file open for writing under a lock (or,
// on Windows, open without sharing): a writer is at work on it.
bool FileIsHeld(const WString& path);

}  // namespace vxcli
