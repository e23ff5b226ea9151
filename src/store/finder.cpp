// Enumerating backups and looking single ones up.
#include <cstring>

#include "common/hresult.h"
#include "common/settings.h"
#include "path/path.h"
#include "quarantine/quarantine_folder.h"
#include "record/info_document.h"
#include "store/archive_naming.h"
#include "store/file_backup.h"
#include "store/module_objects.h"

namespace Orvane {

namespace {

// A cursor operation at the interface's edge: lack of memory ends the
// enumeration instead of escaping.
template <typename Body>
BOOL GuardedCursor(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return FALSE;
  }
}

BSTR NewPathText(const WString& path) { return SysAllocStringLen(path.c_str(), static_cast<UINT>(path.size())); }

}  // namespace

BOOL CQVFileBackup::FindFirst(BackupId* id, BackupSummary* summary, BSTR* path) {
  if (id == nullptr) return FALSE;
  return GuardedCursor([&]() -> BOOL {
    if (FAILED(connection.ListRows(pendingRows, kSnapshotRows))) return FALSE;
    // Every row's archive lies in the same folder: find it once.
    if (FAILED(EnsureQuarantineFolder(snapshotFolder_))) snapshotFolder_.clear();
    return DeliverNext(id, summary, path);
  });
}

BOOL CQVFileBackup::FindNext(BackupId* id, BackupSummary* summary, BSTR* path) {
  if (id == nullptr) return FALSE;
  return GuardedCursor([&]() -> BOOL {
    if (snapshotFolder_.empty() && FAILED(EnsureQuarantineFolder(snapshotFolder_))) snapshotFolder_.clear();
    return DeliverNext(id, summary, path);
  });
}

BOOL CQVFileBackup::DeliverNext(BackupId* id, BackupSummary* summary, BSTR* path) {
  while (!pendingRows.empty()) {
    BackupIndexEntry entry = std::move(pendingRows.front());
    pendingRows.pop_front();
    std::memcpy(id, &entry.id, sizeof entry.id);
    if (snapshotFolder_.empty()) continue;  // no archive path can be made
    WString archivePath(snapshotFolder_);
    AppendComponent(archivePath, ArchiveName(entry.summary.md5, entry.summary.crc32).c_str());
    DWORD attributes = GetFileAttributesW(archivePath.c_str());
    // Exactly the directory bit: a folder where the archive should be.
    if (attributes == INVALID_FILE_ATTRIBUTES || attributes == FILE_ATTRIBUTE_DIRECTORY) continue;
    if (summary != nullptr) std::memcpy(summary, &entry.summary, sizeof entry.summary);
    if (path != nullptr) *path = NewPathText(entry.path);
    return TRUE;
  }
  return FALSE;
}

HRESULT CQVFileBackup::GetRecord(const BackupId* id, BackupRecord* record, BSTR* path) {
  if (id == nullptr || record == nullptr) return E_POINTER;
  return GuardedCall([&]() -> HRESULT {
    BackupSummary summary;
    InitBackupSummary(summary);
    WString rowPath;
    if (FAILED(connection.GetRow(*id, summary, rowPath))) return E_FAIL;
    WString archivePath;
    HRESULT result = BuildArchivePath(summary.md5, summary.crc32, archivePath);
    if (FAILED(result)) return result;
    DWORD archiveHigh = 0;
    DWORD archiveLow = 0;
    if (!FindArchiveFile(archivePath, archiveHigh, archiveLow)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

    ComPtr<IQVUnzip> reader;
    MakeModuleObject<CQVUnzip>(reader);
    result = reader->Open(archivePath.c_str(), ArchivePassword().c_str());
    if (FAILED(result)) return result;
    BackupRecordWithPath loaded;
    InitBackupRecordWithPath(loaded);
    result = LoadInfoEntry(reader.Get(), loaded);
    if (FAILED(result)) return result;
    loaded.record.archive_size_high = archiveHigh;
    loaded.record.archive_size_low = archiveLow;
    reader.Reset();

    if (path != nullptr) {
      BSTR text = NewPathText(rowPath);
      if (text == nullptr) return E_OUTOFMEMORY;
      *path = text;
    }
    std::memcpy(record, &loaded.record, sizeof loaded.record);
    return S_OK;
  });
}

HRESULT CQVFileBackup::GetSummary(const BackupId* id, BackupSummary* summary, BSTR* path) {
  if (id == nullptr) return E_POINTER;
  return GuardedCall([&]() -> HRESULT {
    BackupSummary row;
    InitBackupSummary(row);
    WString rowPath;
    if (FAILED(connection.GetRow(*id, row, rowPath))) return E_FAIL;
    if (path != nullptr) {
      BSTR text = NewPathText(rowPath);
      if (text == nullptr) return E_OUTOFMEMORY;
      *path = text;
    }
    if (summary != nullptr) std::memcpy(summary, &row, sizeof row);
    return S_OK;
  });
}

}  // namespace Orvane
