// The listed backups of the store, as the finder walks them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context.h"

namespace vxcli {

struct ListedBackup {
  LONGLONG id = 0;
  BackupSummary summary = {};
  WString path;  // as the caller of Backup gave it, module form
};

// Every backup the finder delivers (those whose archive is present), in the
// index's order, into `backups`. S_OK when the walk reached the true end
// (the finder's last error ERROR_NO_MORE_FILES); otherwise the cause the
// finder gave (an index that cannot be used), which the caller reports with
// Operation::Lookup: an index that cannot be read is never an empty
// quarantine. `lastSeenId` (may be null) receives the largest id the walk
// met, delivered or skipped: the finder writes each row's id before it
// tests the archive, so the id left after the walk belongs to the
// snapshot's last row even when that row was skipped.
HRESULT ListBackups(const Store& store, std::vector<ListedBackup>& backups, LONGLONG* lastSeenId = nullptr);

// The full record of one backup and its row's path (GetRecord). When the
// row exists but its record cannot be read (GetRecord fails with E_FAIL
// while GetSummary finds the row), VXBAK_E_ARCHIVE_UNREADABLE: the backup
// is there, its archive is what fails.
HRESULT LookUpRecord(const Store& store, LONGLONG id, BackupRecord& record, WString& path);

// The index row of one backup (GetSummary).
HRESULT LookUpSummary(const Store& store, LONGLONG id, BackupSummary& summary, WString& path);

BackupId MakeId(LONGLONG id);

// 64-bit sizes from the record's high and low words.
inline ULONGLONG FileSize(const BackupRecord& r) { return (ULONGLONG{r.file_size_high} << 32) | r.file_size_low; }
inline ULONGLONG ArchiveSize(const BackupRecord& r) {
  return (ULONGLONG{r.archive_size_high} << 32) | r.archive_size_low;
}

}  // namespace vxcli
