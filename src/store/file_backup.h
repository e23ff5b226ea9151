// CQVFileBackup: the backup store, one object with three interfaces
// (IQVFileBackup, the primary pointer, IQVFileBackupFinder and
// IQVFileBackupRepair) sharing one reference count through VComObject.
//
// A backup is an index row plus a share in the archive that its content's
// digests name in the quarantine folder. Archives are written under a
// temporary name, flushed and renamed into place, so that none is ever seen
// half-written; placing or deleting an archive and writing or deleting the
// rows that name it happen inside one index write transaction, so that no
// row names an archive that is gone, whatever other objects, threads or
// processes do at the same time.
//
// Every operation may be called from any thread; the object's lock covers
// its index operations. One enumeration (FindFirst/FindNext) at a time.
#pragma once

#include <list>

#include "index/backup_index.h"
#include "platform/win32.h"
#include "record/records.h"
#include "vxbak/vxbak.h"

namespace Orvane {

class CQVFileBackup : public IQVFileBackup, public IQVFileBackupFinder, public IQVFileBackupRepair {
 public:
  CQVFileBackup();
  // Follows the IQVFileBackup operations in the primary table; the last
  // Release destroys the store through it.
  virtual ~CQVFileBackup();

  static void* InterfaceFor(CQVFileBackup* self, REFIID riid);

  // IQVFileBackup
  HRESULT STDMETHODCALLTYPE Backup(LPCWSTR path, const BackupRequest* request, BackupId* idOut,
                                   BackupRecord* recordOut) override;
  HRESULT STDMETHODCALLTYPE Restore(const BackupId* id, BOOL overwrite, LPCWSTR targetFolder,
                                    LPCWSTR targetName) override;
  HRESULT STDMETHODCALLTYPE Remove(const BackupId* id) override;
  HRESULT STDMETHODCALLTYPE RemoveAll() override;
  HRESULT STDMETHODCALLTYPE Purge() override;
  HRESULT STDMETHODCALLTYPE HandOverArchive(const BackupId* id, IQVArchiveReceiver* receiver, const void* callerRecord,
                                            DWORD callerValue) override;

  // IQVFileBackupFinder. When the path text of a delivered backup cannot be
  // allocated, FindFirst/FindNext still deliver it, with *path null.
  BOOL STDMETHODCALLTYPE FindFirst(BackupId* id, BackupSummary* summary, BSTR* path) override;
  BOOL STDMETHODCALLTYPE FindNext(BackupId* id, BackupSummary* summary, BSTR* path) override;
  HRESULT STDMETHODCALLTYPE GetRecord(const BackupId* id, BackupRecord* record, BSTR* path) override;
  HRESULT STDMETHODCALLTYPE GetSummary(const BackupId* id, BackupSummary* summary, BSTR* path) override;

  // IQVFileBackupRepair
  HRESULT STDMETHODCALLTYPE AdoptOrphanArchives(ULONG* adopted) override;

  // Most backups Purge keeps; the oldest beyond them are removed.
  static constexpr size_t kMaxBackups = 10000;
  // Rows one enumeration takes.
  static constexpr INT kSnapshotRows = 65535;

 protected:
  // The object's index access: the lock that serialises its index
  // operations, and the connection holder (module, connection, statements).
  CBackupIndex connection;
  // Snapshot taken by FindFirst and consumed by FindNext.
  std::list<BackupIndexEntry> pendingRows;
  // Backup time of the first listed backup, as last seen by Backup's expiry step.
  FILETIME oldestBackupTime;

 private:
  struct BackupJob;
  enum class ArchiveState { kMissing, kSound, kDamaged };

  HRESULT BackupFile(LPCWSTR path, const BackupRequest& request, BackupId* idOut, BackupRecord* recordOut);
  // Removes the first listed backup when it has left the retention window.
  void ExpireOldest();
  // Removes temporary files in the quarantine folder that a crashed writer
  // left behind (older than an hour), once per object.
  void RemoveStaleTemporaries(const WString& folder);
  // Opens the file named by job.readPath into job.source and refuses what is
  // not a file on a disk (VXBAK_E_NOT_A_FILE). With the caller's digests a
  // file that cannot be opened for reading is opened for its attributes.
  HRESULT OpenSource(BackupJob& job, bool callerDigests);
  // Reads the content once when the caller gave the digests, before an
  // archive is named after them: VXBAK_E_DIGESTS_MISMATCH when they are not
  // the content's. S_OK at once when the digests were computed here.
  HRESULT CheckCallerDigests(BackupJob& job);
  ArchiveState CheckExistingArchive(const BackupJob& job);
  HRESULT WriteTemporaryArchive(BackupJob& job);
  // The locked step of Backup: places the new archive (if any), makes the
  // rename durable and writes the row. S_FALSE when the archive vanished
  // before the step and must be written again.
  HRESULT CommitBackup(BackupJob& job, LONGLONG& rowId);
  // Deletes the archive that a failed backup placed, unless a row names it.
  void RemoveUnlistedArchive(const BackupJob& job);
  HRESULT RemoveBackup(const BackupId& id);
  HRESULT RestoreBackup(const BackupId& id, BOOL overwrite, LPCWSTR targetFolder, LPCWSTR targetName);
  // Delivers the next snapshot entry whose archive is there; FALSE with
  // `error` set (ERROR_NO_MORE_FILES at the end) otherwise.
  BOOL DeliverNext(BackupId* id, BackupSummary* summary, BSTR* path, DWORD& error);
  // Gives a row, from its info document, to every archive in the quarantine
  // folder that no row names; with `onlyWhenLost`, only when the index holds
  // fewer rows than there are such archives (as the index runs it after each
  // opening). The number adopted, or the index's failure.
  HRESULT AdoptOrphans(bool onlyWhenLost, ULONG& adopted);

  bool temporariesChecked_ = false;
  // The quarantine folder as FindFirst found it, for the rows it delivers.
  WString snapshotFolder_;
};

}  // namespace Orvane
