/*
 * Gives the fixed-layout records their starting state and copies fields between them. The Init
 * functions run first, because the copy functions set only some fields and leave the rest,
 * including size, as it was.
 */
#include "record/records.h"

#include <cstring>

namespace Orvane {

// With capacity 4, "sample" is stored as "sam" and a zero. Units between a shorter text's
// terminator and the last unit keep their old content. Field and text must not overlap.
void CopyBoundedText(WCHAR* field, size_t capacity, const WCHAR* text) {
  if (capacity == 0) return;
  size_t length = 0;
  if (text != nullptr) {
    while (length + 1 < capacity && text[length] != 0) ++length;
    std::memcpy(field, text, length * sizeof(WCHAR));
  }
  field[length] = 0;
  field[capacity - 1] = 0;
}

void InitBackupId(BackupId& id) {
  std::memset(&id, 0, sizeof id);
  id.size = sizeof(BackupId);
}

void InitBackupSummary(BackupSummary& summary) {
  std::memset(&summary, 0, sizeof summary);
  summary.size = sizeof(BackupSummary);
}

void InitBackupRecord(BackupRecord& record) {
  std::memset(&record, 0, sizeof record);
  record.size = sizeof(BackupRecord);
  record.file_attributes = FILE_ATTRIBUTE_NORMAL;
}

void InitBackupRecordWithPath(BackupRecordWithPath& record) {
  InitBackupRecord(record.record);
  // The string is cleared through its own method, since zeroing its bytes would corrupt the
  // object.
  record.path.clear();
}

void RequestToRecord(const BackupRequest& request, BackupRecord& record) {
  CopyBoundedText(record.trojan_name, request.trojan_name);
  record.level = request.level;
  record.hash_flag = request.hash_flag;
  std::memcpy(record.md5, request.md5, sizeof record.md5);
  record.crc32 = request.crc32;
}

void RecordToSummary(const BackupRecord& record, BackupSummary& summary) {
  summary.backup_time = record.backup_time;
  CopyBoundedText(summary.trojan_name, record.trojan_name);
  summary.level = record.level;
  summary.hash_flag = record.hash_flag;
  std::memcpy(summary.md5, record.md5, sizeof summary.md5);
  summary.crc32 = record.crc32;
}

}  // namespace Orvane
