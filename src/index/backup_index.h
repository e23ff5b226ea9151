// Orvane::CBackupIndex: a backup store's access to the index table bakcache
// in bakdb.db in the quarantine folder. One row per backup: its path, the
// content's md5 and crc (which name the archive), backup time, level and
// threat name; one row per distinct (path, md5, crc).
//
// The object holds a lock (a Win32 critical section) and the connection
// holder. Every operation takes the lock for its whole course, so one object
// may be called from several threads; the owning thread may take it again,
// so a caller can hold it across several operations (Lock()). The first
// operation loads the database module and opens the database; statements are
// prepared on their first use and kept. When the engine reports the database
// damaged during an operation, the operation fails with that result and the
// file is set aside (renamed with its companions, never deleted), so that the
// next operation starts a new index. Operations return an HRESULT unless
// noted; lack of memory raises std::bad_alloc (the lock is released).
#pragma once

#include <cstring>
#include <functional>
#include <list>
#include <vector>

#include "common/critical_section.h"
#include "index/dbcon_backup_cache.h"
#include "platform/win32.h"
#include "record/records.h"

namespace Orvane {

// The digests that name one archive.
struct ArchiveKey {
  BYTE md5[16];
  DWORD crc32;
  bool operator<(const ArchiveKey& other) const {
    int order = std::memcmp(md5, other.md5, sizeof md5);
    return order != 0 ? order < 0 : crc32 < other.crc32;
  }
};

class CBackupIndex {
 public:
  CBackupIndex() = default;
  CBackupIndex(const CBackupIndex&) = delete;
  CBackupIndex& operator=(const CBackupIndex&) = delete;

  // The lock every operation holds. Hold it from ReplaceRow to
  // LastInsertedId to learn the id of one's own row.
  CriticalSection& Lock() { return lock_; }

  // Finds the quarantine folder, creating it when missing, and opens
  // bakdb.db in it unless it is open and its file still stands at its path
  // (a file removed or replaced while open gives way to the one there now).
  // S_OK, or the failure of locating or creating the folder or of opening
  // the database.
  HRESULT EnsureOpen();

  // Writes a row for `path` (the caller's text) and `summary`'s md5, crc32,
  // backup_time, level and trojan_name; a row with the same path, md5 and crc
  // is replaced by a new row with a new id. Ids are never given twice in the
  // life of the index file: each new row's id is larger than every id given
  // before, also to rows since deleted. E_INVALIDARG for a null path.
  // A failure of the command is logged at level 20.
  HRESULT ReplaceRow(const BackupSummary& summary, const WCHAR* path);

  // The id of the row that the last successful ReplaceRow of this object
  // wrote, 0 when there was none; when the index cannot be opened, the
  // failure widened to 64 bits (negative).
  LONGLONG LastInsertedId();

  // Replaces `rows` with at most `limit` rows in the engine's order
  // (ascending id). Summaries start from their initial state (hash_flag 0).
  // When the index cannot be opened `rows` is left alone; on any later
  // failure it is empty.
  HRESULT ListRows(std::list<BackupIndexEntry>& rows, INT limit);

  // The row with `id`'s id: its path, and into `summary` its md5, crc32,
  // backup_time, level and trojan_name (size and hash_flag untouched).
  // E_FAIL when there is no such row.
  HRESULT GetRow(const BackupId& id, BackupSummary& summary, WString& path);

  // Deletes the row with `id`'s id; S_OK also when there was none.
  HRESULT DeleteRow(const BackupId& id);

  // The number of rows with this md5 (16 bytes) and crc, or a negative
  // failure HRESULT.
  INT CountArchiveRows(const BYTE* md5, DWORD crc);

  // A write transaction (BEGIN IMMEDIATE): it waits, up to the busy timeout,
  // until no other connection of any process writes, and keeps them out until
  // Commit or Rollback. What a caller checks in the quarantine folder and
  // writes to the index inside one is a single step for every process. Hold
  // Lock() from Begin to the end. Begin: S_OK, VXDB_E_BUSY, or the failure of
  // opening. Commit: S_OK or the failure (the transaction is then rolled
  // back). Rollback reports nothing.
  HRESULT Begin();
  HRESULT Commit();
  void Rollback();

  // Called with the lock held after each opening of a connection (the
  // object's first index operation, and again when another file has taken
  // the place of the open one), before the operation that opened it goes on,
  // so that its owner can give rows to archives that have none before
  // anything reads the index.
  void SetOpenedHandler(std::function<void()> handler) { openedHandler_ = std::move(handler); }

  // The (md5, crc) pair of every row (so as many as there are rows), in the
  // engine's order. On failure `keys` is empty.
  HRESULT ListArchiveKeys(std::vector<ArchiveKey>& keys);

  // For tests: the connection holder.
  CDBConBackupCache& Cache() { return cache_; }

 private:
  // Prepares `field` with `sql` unless it is prepared, and gives the
  // operation its own reference to it in `use`, reset and ready to bind.
  HRESULT UseStatement(ComPtr<IDbStatement>& field, const WCHAR* sql, ComPtr<IDbStatement>& use);
  // EnsureOpen, then UseStatement.
  HRESULT OpenAndUse(ComPtr<IDbStatement>& field, const WCHAR* sql, ComPtr<IDbStatement>& use);

  // The operations without the lock; the public ones take it, and set the
  // file aside when the engine reports it damaged once every statement and
  // result of the operation has been let go.
  HRESULT ReplaceRowUnguarded(const BackupSummary& summary, const WCHAR* path);
  HRESULT ListRowsUnguarded(std::list<BackupIndexEntry>& rows, INT limit);
  HRESULT GetRowUnguarded(const BackupId& id, BackupSummary& summary, WString& path);
  HRESULT DeleteRowUnguarded(const BackupId& id);
  INT CountArchiveRowsUnguarded(const BYTE* md5, DWORD crc);
  HRESULT ListArchiveKeysUnguarded(std::vector<ArchiveKey>& keys);

  // Declared in this order so that the holder is torn down before the lock.
  CriticalSection lock_;
  CDBConBackupCache cache_;
  LONGLONG lastReplacedId_ = 0;
  std::function<void()> openedHandler_;
  bool inOpenedHandler_ = false;
};

}  // namespace Orvane
