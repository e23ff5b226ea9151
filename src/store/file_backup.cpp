#include "store/file_backup.h"

namespace Orvane {

CQVFileBackup::CQVFileBackup() : oldestBackupTime{0, 0} {}

CQVFileBackup::~CQVFileBackup() { pendingRows.clear(); }

void* CQVFileBackup::InterfaceFor(CQVFileBackup* self, REFIID riid) {
  if (IsEqualIID(riid, IID_IQVFileBackup) || IsEqualIID(riid, IID_IUnknown)) {
    return static_cast<IQVFileBackup*>(self);
  }
  if (IsEqualIID(riid, IID_IQVFileBackupFinder)) return static_cast<IQVFileBackupFinder*>(self);
  return nullptr;
}

// The store's operations arrive with the backup store's own work; until then
// they answer E_NOTIMPL (and the cursor operations 0).
HRESULT CQVFileBackup::Backup(LPCWSTR, const BackupRequest*, BackupId*, BackupRecord*) { return E_NOTIMPL; }
HRESULT CQVFileBackup::Restore(const BackupId*, BOOL, LPCWSTR, LPCWSTR) { return E_NOTIMPL; }
HRESULT CQVFileBackup::Remove(const BackupId*) { return E_NOTIMPL; }
HRESULT CQVFileBackup::RemoveAll() { return E_NOTIMPL; }
HRESULT CQVFileBackup::Purge() { return E_NOTIMPL; }
HRESULT CQVFileBackup::HandOverArchive(const BackupId*, IQVArchiveReceiver*, const void*, DWORD) { return E_NOTIMPL; }
BOOL CQVFileBackup::FindFirst(BackupId*, BackupSummary*, BSTR*) { return FALSE; }
BOOL CQVFileBackup::FindNext(BackupId*, BackupSummary*, BSTR*) { return FALSE; }
HRESULT CQVFileBackup::GetRecord(const BackupId*, BackupRecord*, BSTR*) { return E_NOTIMPL; }
HRESULT CQVFileBackup::GetSummary(const BackupId*, BackupSummary*, BSTR*) { return E_NOTIMPL; }

}  // namespace Orvane
