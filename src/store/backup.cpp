// Backing a file up.
#include <cstring>

#include "common/hresult.h"
#include "common/settings.h"
#include "common/unique_handle.h"
#include "path/directory_finder.h"
#include "path/path.h"
#include "quarantine/quarantine_folder.h"
#include "record/fingerprint.h"
#include "record/info_document.h"
#include "store/archive_naming.h"
#include "store/file_backup.h"
#include "store/index_transaction.h"
#include "store/module_objects.h"

namespace Orvane {

namespace {

constexpr ULONGLONG kLargestFile = 104857600;      // 100 MiB
constexpr ULONGLONG kSmallestVolume = 0x40000000;  // 1 GiB
// A temporary file this old belongs to no writer that is still running.
constexpr ULONGLONG kStaleTemporaryAge = 60ULL * 60 * 10000000ULL;
// How often Backup writes an archive again that vanished before its row was
// written (removed by another process in between).
constexpr int kPlacementAttempts = 3;

ULONGLONG FileSizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  return (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

HRESULT CheckVolumeSpace(const WString& folder) {
  ULARGE_INTEGER freeToCaller = {};
  ULARGE_INTEGER total = {};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &freeToCaller, &total, nullptr)) return HResultFromLastError();
  if (freeToCaller.QuadPart < total.QuadPart / 100 || total.QuadPart < kSmallestVolume) return VXBAK_E_NO_SPACE;
  return S_OK;
}

}  // namespace

struct CQVFileBackup::BackupJob {
  const WCHAR* callerPath = nullptr;  // the row's path, as the caller gave it
  WString canonicalPath;
  BackupRecordWithPath record;
  ULONGLONG fileSize = 0;
  bool digestsComputed = false;
  std::string password;
  WString archivePath;
  // A finished archive waiting to be renamed into place; empty when none.
  WString temporaryPath;
  // The archive at archivePath is damaged and is to be replaced.
  bool replaceArchive = false;
};

HRESULT CQVFileBackup::Backup(LPCWSTR path, const BackupRequest* request, BackupId* idOut, BackupRecord* recordOut) {
  if (path == nullptr || path[0] == 0 || request == nullptr) return E_INVALIDARG;
  return GuardedCall([&]() { return BackupFile(path, *request, idOut, recordOut); });
}

HRESULT CQVFileBackup::BackupFile(LPCWSTR path, const BackupRequest& request, BackupId* idOut,
                                  BackupRecord* recordOut) {
  ExpireOldest();

  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return HResultFromLastError();
  BackupJob job;
  job.callerPath = path;
  job.fileSize = FileSizeOf(data);
  if (job.fileSize > kLargestFile) return VXBAK_E_FILE_TOO_LARGE;

  WString folder;
  HRESULT result = FindOrCreateQuarantineFolder(folder);
  if (FAILED(result)) return result;
  result = CheckVolumeSpace(folder);
  if (FAILED(result)) return result;
  RemoveStaleTemporaries(folder);

  // The canonical path reads the file; the index keeps the caller's text.
  job.canonicalPath = path;
  CanonicalizePath(job.canonicalPath);
  InitBackupRecordWithPath(job.record);
  BackupRecord& record = job.record.record;
  RequestToRecord(request, record);
  CaptureFileInfo(job.canonicalPath.c_str(), job.record);  // what it cannot fill keeps its initial value
  job.digestsComputed = record.hash_flag == 0;
  if (job.digestsComputed) {
    result = ComputeFingerprint(record, job.canonicalPath.c_str());
    if (FAILED(result)) return result;
  }
  GetSystemTimeAsFileTime(&record.backup_time);
  job.password = ArchivePassword();

  result = BuildArchivePath(record.md5, record.crc32, job.archivePath);
  if (FAILED(result)) return result;
  if (IsDirectory(job.archivePath.c_str())) {
    RemoveDirectoryW(job.archivePath.c_str());
    if (IsDirectory(job.archivePath.c_str())) return E_FAIL;
  }

  ArchiveState state = CheckExistingArchive(job);
  if (state != ArchiveState::kSound) {
    job.replaceArchive = state == ArchiveState::kDamaged;
    result = WriteTemporaryArchive(job);
    if (FAILED(result)) return result;
  }

  LONGLONG rowId = 0;
  for (int attempt = 1;; ++attempt) {
    result = CommitBackup(job, rowId);
    if (result != S_FALSE) break;
    if (attempt == kPlacementAttempts) return E_FAIL;
    result = WriteTemporaryArchive(job);
    if (FAILED(result)) return result;
  }
  if (FAILED(result)) return result;

  if (recordOut != nullptr) std::memcpy(recordOut, &record, sizeof record);
  if (idOut != nullptr) idOut->id = rowId;
  return S_OK;
}

void CQVFileBackup::ExpireOldest() {
  if (!OutsideRetentionWindow(oldestBackupTime)) return;
  std::list<BackupIndexEntry> first;
  if (FAILED(connection.ListRows(first, 1)) || first.empty()) return;
  oldestBackupTime = first.front().summary.backup_time;
  if (OutsideRetentionWindow(oldestBackupTime)) Remove(&first.front().id);
}

void CQVFileBackup::RemoveStaleTemporaries(const WString& folder) {
  if (temporariesChecked_) return;
  temporariesChecked_ = true;
  WString pattern(folder);
  AppendComponent(pattern, TEXT("*"));
  pattern += kTemporaryExtension;
  FILETIME nowTime;
  GetSystemTimeAsFileTime(&nowTime);
  ULONGLONG now = FileTimeValue(nowTime);
  DirectoryFinder finder;
  for (int found = finder.StartSearch(pattern.c_str()); found == 1; found = finder.NextEntry()) {
    if (finder.findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    ULONGLONG written = FileTimeValue(finder.findData.ftLastWriteTime);
    if (written > now || now - written < kStaleTemporaryAge) continue;  // a writer may still be at work
    WString stale(folder);
    AppendComponent(stale, finder.findData.cFileName);
    DeleteFileW(stale.c_str());
  }
}

// Only what the central directory and an item's first bytes tell: the
// archive opens under the password, holds the info entry, and its file entry
// has the file's size (and CRC-32, when this backup computed it). Nothing is
// decompressed beyond the first bytes.
CQVFileBackup::ArchiveState CQVFileBackup::CheckExistingArchive(const BackupJob& job) {
  if (!PathExists(job.archivePath)) return ArchiveState::kMissing;
  ComPtr<IQVUnzip> reader;
  if (FAILED(CreateModuleObject(IID_IQVUnzip, reader))) return ArchiveState::kDamaged;
  if (FAILED(reader->Open(job.archivePath.c_str(), job.password.c_str()))) return ArchiveState::kDamaged;
  if (!reader->FindFirst(kInfoEntryName) || !reader->FindFirst(kFileEntryName)) return ArchiveState::kDamaged;
  ULONGLONG size = 0;
  if (FAILED(reader->GetItemSize(&size)) || size != job.fileSize) return ArchiveState::kDamaged;
  if (job.digestsComputed) {
    DWORD crc = 0;
    if (FAILED(AsReader(reader.Get())->CurrentItemCrc(crc)) || crc != job.record.record.crc32) {
      return ArchiveState::kDamaged;
    }
  }
  BYTE probe[1];
  // The first byte proves the password (the check byte comes before it).
  if (FAILED(reader->ExtractToBuffer(probe, sizeof probe, nullptr))) return ArchiveState::kDamaged;
  return ArchiveState::kSound;
}

HRESULT CQVFileBackup::WriteTemporaryArchive(BackupJob& job) {
  WString temporary;
  HRESULT result = MakeTemporaryName(job.archivePath, temporary);
  if (FAILED(result)) return result;
  temporary += kTemporaryExtension;
  // A new name, created exclusively: nothing that stands there is opened.
  UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return HResultFromLastError();

  result = [&]() -> HRESULT {
    ComPtr<IQVZip> writer;
    HRESULT hr = CreateModuleObject(IID_IQVZip, writer);
    if (FAILED(hr)) return hr;
    CQVZip* zip = AsWriter(writer.Get());
    hr = zip->CreateOnHandle(file.Get(), job.password.c_str(), nullptr);
    if (FAILED(hr)) return hr;
    hr = zip->AddFile(job.canonicalPath.c_str(), kFileEntryName, nullptr);
    if (FAILED(hr)) return hr;
    if (job.digestsComputed) {
      // The archive must hold the content its name says.
      DWORD crc = 0;
      ULONGLONG size = 0;
      hr = zip->LastEntry(crc, size);
      if (FAILED(hr)) return hr;
      if (crc != job.record.record.crc32 || size != job.fileSize) return VXBAK_E_CHANGED_STATE;
    }
    hr = StoreInfoEntry(writer.Get(), job.record);
    if (FAILED(hr)) return hr;
    return zip->Finish();
  }();
  if (SUCCEEDED(result) && !FlushFileBuffers(file.Get())) result = HResultFromLastError();
  HANDLE handle = file.Release();
  if (!CloseHandle(handle) && SUCCEEDED(result)) result = HResultFromLastError();
  if (FAILED(result)) {
    DeleteFileW(temporary.c_str());
    return result;
  }
  job.temporaryPath.swap(temporary);
  return S_OK;
}

HRESULT CQVFileBackup::CommitBackup(BackupJob& job, LONGLONG& rowId) {
  IndexTransaction transaction(connection);
  HRESULT result = transaction.Started();
  bool present = PathExists(job.archivePath);
  bool placed = false;  // this call put a new archive where none was
  if (SUCCEEDED(result) && !job.temporaryPath.empty() && (!present || job.replaceArchive)) {
    DWORD flags = present ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExW(job.temporaryPath.c_str(), job.archivePath.c_str(), flags)) {
      job.temporaryPath.clear();
      placed = !present;
      present = true;
    } else {
      result = HResultFromLastError();
    }
  }
  if (!job.temporaryPath.empty()) {
    // Not needed (another backup placed a sound archive meanwhile) or failed.
    DeleteFileW(job.temporaryPath.c_str());
    job.temporaryPath.clear();
  }
  if (FAILED(result)) return result;
  if (!present) return S_FALSE;  // removed since it was checked: write it again

  BackupRecord& record = job.record.record;
  FindArchiveFile(job.archivePath, record.archive_size_high, record.archive_size_low);
  BackupSummary summary;
  InitBackupSummary(summary);
  RecordToSummary(record, summary);
  result = connection.ReplaceRow(summary, job.callerPath);
  if (FAILED(result)) {
    // Still inside the transaction: no other row can have come to name it.
    if (placed) DeleteFileW(job.archivePath.c_str());
    return result;
  }
  rowId = connection.LastInsertedId();
  // A failed commit leaves a placed archive as an unlisted one, which the
  // next backup of its content uses: deleting it now, outside the
  // transaction, could take it from a row written meanwhile.
  return transaction.Commit();
}

}  // namespace Orvane
