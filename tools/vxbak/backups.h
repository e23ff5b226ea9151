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
// index's order. `lastSeenId` (may be null) receives the largest id the walk
// met, delivered or skipped: the finder writes each row's id before it
// tests the archive, so the id left after the walk belongs to the
// snapshot's last row even when that row was skipped.
std::vector<ListedBackup> ListBackups(const Store& store, LONGLONG* lastSeenId = nullptr);

// The full record of one backup and its row's path (GetRecord).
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
