// The module's side of the boundary records: initial states, bounded text
// copies and the two copy rules between records.
#pragma once

#include <cstddef>

#include "platform/win32.h"
#include "vxbak/records.h"

namespace Orvane {

// A BackupRecord with the file's whole path (the record's own field holds at
// most 259 characters).
struct BackupRecordWithPath {
  BackupRecord record;
  WString path;
};

// One element of the finder's list: an index row.
struct BackupIndexEntry {
  BackupId id;
  BackupSummary summary;
  WString path;
};

// Copies `text` (null: empty) into a fixed field of `capacity` units, cut to
// capacity - 1 units and always terminated; the field's last unit is zero.
void CopyBoundedText(WCHAR* field, size_t capacity, const WCHAR* text);
template <size_t N>
void CopyBoundedText(WCHAR (&field)[N], const WCHAR* text) {
  CopyBoundedText(field, N, text);
}

void InitBackupId(BackupId& id);                              // size 16, zero elsewhere
void InitBackupSummary(BackupSummary& summary);               // size 168, zero elsewhere
void InitBackupRecord(BackupRecord& record);                  // size 1252, attributes 128
void InitBackupRecordWithPath(BackupRecordWithPath& record);  // and an empty path

// Request to record: threat name (cut to 63), level, hash_flag, md5 and crc32
// copied whatever hash_flag says; nothing else changes.
void RequestToRecord(const BackupRequest& request, BackupRecord& record);
// Record to summary: backup_time, threat name (cut to 63), level, hash_flag,
// md5 and crc32; the summary's size stays.
void RecordToSummary(const BackupRecord& record, BackupSummary& summary);

}  // namespace Orvane
