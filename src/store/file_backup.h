// CQVFileBackup: the backup store, one object with two interfaces
// (IQVFileBackup, the primary pointer, and IQVFileBackupFinder) sharing one
// reference count through VComObject.
#pragma once

#include <list>

#include "index/backup_index.h"
#include "platform/win32.h"
#include "record/records.h"
#include "vxbak/vxbak.h"

namespace Orvane {

class CQVFileBackup : public IQVFileBackup, public IQVFileBackupFinder {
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
  HRESULT STDMETHODCALLTYPE HandOverArchive(const BackupId* id, IQVArchiveReceiver* receiver,
                                            const void* callerRecord, DWORD callerValue) override;

  // IQVFileBackupFinder
  BOOL STDMETHODCALLTYPE FindFirst(BackupId* id, BackupSummary* summary, BSTR* path) override;
  BOOL STDMETHODCALLTYPE FindNext(BackupId* id, BackupSummary* summary, BSTR* path) override;
  HRESULT STDMETHODCALLTYPE GetRecord(const BackupId* id, BackupRecord* record, BSTR* path) override;
  HRESULT STDMETHODCALLTYPE GetSummary(const BackupId* id, BackupSummary* summary, BSTR* path) override;

 protected:
  // The object's index access: the lock that serialises its index
  // operations, and the connection holder (module, connection, statements).
  CBackupIndex connection;
  // Snapshot taken by FindFirst and consumed by FindNext.
  std::list<BackupIndexEntry> pendingRows;
  // Backup time of the first listed backup, as last seen by Backup's expiry step.
  FILETIME oldestBackupTime;
};

}  // namespace Orvane
