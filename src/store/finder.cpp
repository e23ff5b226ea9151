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

// The thread's last error for a failure `result`: the Win32 error it carries,
// or, for an HRESULT of another facility, the value itself.
DWORD LastErrorFor(HRESULT result) {
  if ((static_cast<DWORD>(result) & 0xFFFF0000u) == 0x80070000u) return HRESULT_CODE(result);
  return static_cast<DWORD>(result);
}

// A cursor operation at the interface's edge. `body` answers TRUE or FALSE
// and sets `error` to why it answered FALSE (ERROR_NO_MORE_FILES at the true
// end). The last error is set once every local of the body is gone, so that
// nothing the body let go of can change it; lack of memory ends the
// enumeration with ERROR_OUTOFMEMORY instead of escaping.
template <typename Body>
BOOL GuardedCursor(Body&& body) noexcept {
  DWORD error = ERROR_SUCCESS;
  BOOL found = FALSE;
  try {
    found = body(error);
  } catch (...) {
    found = FALSE;
    error = ERROR_OUTOFMEMORY;
  }
  SetLastError(found ? ERROR_SUCCESS : error);
  return found;
}

// The explicit length saves a search for the terminating zero. The result is null when allocation
// fails; otherwise whoever receives it must free it with SysFreeString.
BSTR NewPathText(const WString& path) { return SysAllocStringLen(path.c_str(), static_cast<UINT>(path.size())); }

bool ArchiveAbsent(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

BOOL CQVFileBackup::FindFirst(BackupId* id, BackupSummary* summary, BSTR* path) {
  if (id == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return GuardedCursor([&](DWORD& error) -> BOOL {
    // An index that cannot be used is not an empty one: its cause is told.
    HRESULT result = connection.ListRows(pendingRows, kSnapshotRows);
    if (FAILED(result)) {
      pendingRows.clear();
      error = LastErrorFor(result);
      return FALSE;
    }
    // Every row's archive lies in the same folder: find it once.
    result = EnsureQuarantineFolder(snapshotFolder_);
    if (FAILED(result)) {
      snapshotFolder_.clear();
      error = LastErrorFor(result);
      return FALSE;
    }
    return DeliverNext(id, summary, path, error);
  });
}

BOOL CQVFileBackup::FindNext(BackupId* id, BackupSummary* summary, BSTR* path) {
  if (id == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return GuardedCursor([&](DWORD& error) -> BOOL {
    if (snapshotFolder_.empty() && !pendingRows.empty()) {
      HRESULT result = EnsureQuarantineFolder(snapshotFolder_);
      if (FAILED(result)) {
        snapshotFolder_.clear();
        error = LastErrorFor(result);
        return FALSE;
      }
    }
    return DeliverNext(id, summary, path, error);
  });
}

BOOL CQVFileBackup::DeliverNext(BackupId* id, BackupSummary* summary, BSTR* path, DWORD& error) {
  while (!pendingRows.empty()) {
    BackupIndexEntry& entry = pendingRows.front();
    WString archivePath(snapshotFolder_);
    AppendComponent(archivePath, ArchiveName(entry.summary.md5, entry.summary.crc32).c_str());
    DWORD attributes = GetFileAttributesW(archivePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && !ArchiveAbsent(GetLastError())) {
      // The folder cannot be read: the entry stays for a later FindNext.
      error = GetLastError();
      return FALSE;
    }
    BackupIndexEntry taken = std::move(entry);
    pendingRows.pop_front();
    std::memcpy(id, &taken.id, sizeof taken.id);
    // Exactly the directory bit: a folder where the archive should be.
    if (attributes == INVALID_FILE_ATTRIBUTES || attributes == FILE_ATTRIBUTE_DIRECTORY) continue;
    if (summary != nullptr) std::memcpy(summary, &taken.summary, sizeof taken.summary);
    if (path != nullptr) *path = NewPathText(taken.path);
    return TRUE;
  }
  error = ERROR_NO_MORE_FILES;
  return FALSE;
}

HRESULT CQVFileBackup::GetRecord(const BackupId* id, BackupRecord* record, BSTR* path) {
  if (id == nullptr || record == nullptr) return E_POINTER;
  return GuardedCall([&]() -> HRESULT {
    BackupSummary summary;
    InitBackupSummary(summary);
    WString rowPath;
    // E_FAIL: no such row; anything else: why the index cannot be used.
    HRESULT found = connection.GetRow(*id, summary, rowPath);
    if (FAILED(found)) return found;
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
    HRESULT found = connection.GetRow(*id, row, rowPath);
    if (FAILED(found)) return found;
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
