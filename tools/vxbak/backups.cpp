/*
 * Wraps the store's finder behind plain C++ calls. Each call builds the size-stamped structures
 * the finder takes and collects path text through a ModuleString. ListBackups drives one FindFirst
 * and FindNext walk on a single shared id, while the two look-ups fetch one backup by id and leave
 * the caller's outputs untouched on failure.
 */
#include "backups.h"

namespace vxcli {

BackupId MakeId(LONGLONG id) {
  BackupId backupId = {};
  backupId.size = sizeof(BackupId);
  backupId.id = id;
  return backupId;
}

std::vector<ListedBackup> ListBackups(const Store& store, LONGLONG* lastSeenId) {
  std::vector<ListedBackup> backups;
  BackupId id = MakeId(0);
  LONGLONG largest = 0;
  for (bool first = true;; first = false) {
    ListedBackup entry;
    entry.summary.size = sizeof(BackupSummary);
    ModuleString path(store.Module());
    // The same id goes into each call, so FindNext continues from what the previous call left in
    // it.
    BOOL found = first ? store.Finder()->FindFirst(&id, &entry.summary, path.Put())
                       : store.Finder()->FindNext(&id, &entry.summary, path.Put());
    // This must come before the break: the last call can return FALSE and still have moved the id
    // past skipped rows.
    if (id.id > largest) largest = id.id;
    if (!found) break;
    entry.id = id.id;
    entry.path = path.Text();
    backups.push_back(std::move(entry));
  }
  if (lastSeenId != nullptr) *lastSeenId = largest;
  return backups;
}

HRESULT LookUpRecord(const Store& store, LONGLONG id, BackupRecord& record, WString& path) {
  BackupId backupId = MakeId(id);
  BackupRecord found = {};
  found.size = sizeof(BackupRecord);
  ModuleString text(store.Module());
  HRESULT result = store.Finder()->GetRecord(&backupId, &found, text.Put());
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
