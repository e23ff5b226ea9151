#include "backups.h"

namespace vxcli {

BackupId MakeId(LONGLONG id) {
  BackupId backupId = {};
  backupId.size = sizeof(BackupId);
  backupId.id = id;
  return backupId;
}

namespace {

// The finder's FALSE: the end (ERROR_NO_MORE_FILES), or why it could not go
// on. A value beyond the Win32 range is an HRESULT itself; a FALSE that
// names no cause is a failure too, never an empty quarantine.
HRESULT EndOfWalk(DWORD error) {
  if (error == ERROR_NO_MORE_FILES) return S_OK;
  if (error == 0) return E_FAIL;
  if (error > 0xFFFFu) return static_cast<HRESULT>(error);
  return HRESULT_FROM_WIN32(error);
}

}  // namespace

HRESULT ListBackups(const Store& store, std::vector<ListedBackup>& backups, LONGLONG* lastSeenId) {
  backups.clear();
  HRESULT walk = S_OK;
  BackupId id = MakeId(0);
  LONGLONG largest = 0;
  for (bool first = true;; first = false) {
    ListedBackup entry;
    entry.summary.size = sizeof(BackupSummary);
    ModuleString path(store.Module());
    BOOL found = first ? store.Finder()->FindFirst(&id, &entry.summary, path.Put())
                       : store.Finder()->FindNext(&id, &entry.summary, path.Put());
    if (!found) {
      walk = EndOfWalk(store.Module().LastError());
      if (id.id > largest) largest = id.id;
      break;
    }
    if (id.id > largest) largest = id.id;
    entry.id = id.id;
    entry.path = path.Text();
    backups.push_back(std::move(entry));
  }
  if (lastSeenId != nullptr) *lastSeenId = largest;
  return walk;
}

HRESULT LookUpRecord(const Store& store, LONGLONG id, BackupRecord& record, WString& path) {
  BackupId backupId = MakeId(id);
  BackupRecord found = {};
  found.size = sizeof(BackupRecord);
  ModuleString text(store.Module());
  HRESULT result = store.Finder()->GetRecord(&backupId, &found, text.Put());
  if (result == E_FAIL) {
    // E_FAIL says only that no record came: the row may well be there.
    BackupSummary summary = {};
    WString rowPath;
    if (SUCCEEDED(LookUpSummary(store, id, summary, rowPath))) return VXBAK_E_ARCHIVE_UNREADABLE;
  }
  if (FAILED(result)) return result;
  record = found;
  path = text.Text();
  return result;
}

HRESULT LookUpSummary(const Store& store, LONGLONG id, BackupSummary& summary, WString& path) {
  BackupId backupId = MakeId(id);
  BackupSummary found = {};
  found.size = sizeof(BackupSummary);
  ModuleString text(store.Module());
  HRESULT result = store.Finder()->GetSummary(&backupId, &found, text.Put());
  if (FAILED(result)) return result;
  summary = found;
  path = text.Text();
  return result;
}

}  // namespace vxcli
