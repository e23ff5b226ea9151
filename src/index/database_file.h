// The index database file on disk: its creation with owner-only access, and
// setting a damaged file aside instead of deleting it.
#pragma once

#include "platform/win32.h"

namespace Orvane {

// Makes sure the engine will find a file it can read and write at `path`
// before it opens it, so that an index that cannot be used fails with its
// real cause instead of the engine's general "cannot open". Creates an empty
// database file when none exists (an empty file is a new, empty database to
// the engine), accessible to its owner only on Linux; the engine's companion
// files (write-ahead log, shared memory) take the same access when they are
// created. An existing file is left alone; a temporary file made and
// removed beside it shows that the folder takes writes. S_OK; HRESULT_FROM_WIN32 of
// ERROR_DIRECTORY_NOT_SUPPORTED when a folder stands at `path`; otherwise the
// failure of the opening or creation (access denied, write-protected,
// disk full...). Links are the caller's to refuse first.
HRESULT PrepareDatabaseFile(const WString& path);

// True when the database file at `path` or one of its companion files is a
// symbolic link (any reparse point): the engine would follow it and open, or
// create, the index wherever it leads.
bool DatabaseFileIsALink(const WString& path);

// Renames the file at `path` aside, as "<path>.damaged-<UTC time>" (with
// "-2", "-3"... when that name is taken), together with its companion files
// ("-wal", "-shm", "-journal"), so that a new database starts without them
// and nothing is lost. S_OK, or the failure of a rename, with every file
// back at its old name. `aside` (if given) receives the new name.
HRESULT SetDamagedDatabaseAside(const WString& path, WString* aside = nullptr);

}  // namespace Orvane
