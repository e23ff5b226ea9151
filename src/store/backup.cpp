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

// Opening the file to back up for reading, with every kind of sharing, so
// that a file others hold open is still read.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  if (!GetFileInformationByHandle(a, &first) || !GetFileInformationByHandle(b, &second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber && first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

// The path that the record (and so the info document, and a row rebuilt from
// it) keeps for the file opened as `source` from `readPath`: the canonical
// form, unless that names another file (the folder holds names that differ
// only in case); then the case as given, so that a restore comes back to
// this file and not to its namesake.
WString RecordedPath(const WString& readPath, HANDLE source) {
  WString canonical(readPath);
  LowerCaseAscii(canonical);
  if (canonical == readPath) return canonical;
  UniqueHandle named(CreateFileW(canonical.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (named.Valid() && SameFile(named.Get(), source)) return canonical;
  return readPath;
}

}  // namespace

struct CQVFileBackup::BackupJob {
  const WCHAR* callerPath = nullptr;  // the row's path, as the caller gave it
  // The caller's path in canonical form with the case as given: the name
  // opened, which on a file system with names that differ only in case is
  // exactly the file the caller named.
  WString readPath;
  // The file, opened once: every byte digested and archived is read from this
  // handle, so nothing put in the name's place meanwhile is read instead.
  UniqueHandle source;
  BackupRecordWithPath record;
  ULONGLONG fileSize = 0;
  // The record's digests are the file's own: computed here, or the caller's
  // found to be the content's.
  bool digestsOfContent = false;
  std::string password;
  WString archivePath;
  // A finished archive waiting to be renamed into place; empty when none.
  WString temporaryPath;
  // The archive at archivePath is damaged and is to be replaced.
  bool replaceArchive = false;
  // This call put the archive at archivePath where none stood.
  bool placedArchive = false;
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
  // Only a file that keeps its bytes on a disk can be kept and given back.
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return VXBAK_E_NOT_A_FILE;

  WString folder;
  HRESULT result = FindOrCreateQuarantineFolder(folder);
  if (FAILED(result)) return result;
  result = CheckVolumeSpace(folder);
  if (FAILED(result)) return result;
  RemoveStaleTemporaries(folder);

  // The file is read under the canonical form with the caller's case; the
  // index keeps the caller's text.
  job.readPath = path;
  CanonicalizePathKeepingCase(job.readPath);
  InitBackupRecordWithPath(job.record);
  BackupRecord& record = job.record.record;
  RequestToRecord(request, record);
  result = OpenSource(job, record.hash_flag != 0);
  if (FAILED(result)) return result;
  // What it cannot fill keeps its initial value.
  CaptureFileInfo(RecordedPath(job.readPath, job.source.Get()).c_str(), job.record);
  job.digestsOfContent = record.hash_flag == 0;
  if (job.digestsOfContent) {
    result = ComputeFingerprintOfHandle(record, job.source.Get());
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
    // An archive is written only under its content's own digests.
    result = CheckCallerDigests(job);
    if (FAILED(result)) return result;
    job.replaceArchive = state == ArchiveState::kDamaged;
    result = WriteTemporaryArchive(job);
    if (FAILED(result)) return result;
  }

  LONGLONG rowId = 0;
  for (int attempt = 1;; ++attempt) {
    result = CommitBackup(job, rowId);
    if (result != S_FALSE) break;
    if (attempt == kPlacementAttempts) return E_FAIL;
    result = CheckCallerDigests(job);
    if (FAILED(result)) return result;
    result = WriteTemporaryArchive(job);
    if (FAILED(result)) return result;
  }
  if (FAILED(result)) {
    if (job.placedArchive) RemoveUnlistedArchive(job);
    return result;
  }

  if (recordOut != nullptr) std::memcpy(recordOut, &record, sizeof record);
  if (idOut != nullptr) idOut->id = rowId;
  return S_OK;
}

HRESULT CQVFileBackup::OpenSource(BackupJob& job, bool callerDigests) {
  job.source.Reset(CreateFileW(job.readPath.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!job.source.Valid() && callerDigests) {
    // With the caller's digests the content is read only when its archive
    // is missing: a file held open without shared reading may still get a
    // row for an archive that exists.
    job.source.Reset(CreateFileW(job.readPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!job.source.Valid()) return HResultFromLastError();
  // What was opened, not what the name showed a moment before.
  SetLastError(ERROR_SUCCESS);
  DWORD type = GetFileType(job.source.Get());
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) return HResultFromLastError();
  if (type != FILE_TYPE_DISK) return VXBAK_E_NOT_A_FILE;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(job.source.Get(), &information)) return HResultFromLastError();
  if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return VXBAK_E_NOT_A_FILE;
  return S_OK;
}

HRESULT CQVFileBackup::CheckCallerDigests(BackupJob& job) {
  if (job.digestsOfContent) return S_OK;
  BackupRecord content = job.record.record;
  HRESULT result = ComputeFingerprintOfHandle(content, job.source.Get());
  if (FAILED(result)) return result;
  const BackupRecord& given = job.record.record;
  if (std::memcmp(content.md5, given.md5, sizeof given.md5) != 0 || content.crc32 != given.crc32) {
    return VXBAK_E_DIGESTS_MISMATCH;
  }
  job.digestsOfContent = true;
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
// has the CRC-32 that the archive's name gives (and the file's size, when the
// record's digests are the file's own). Nothing is decompressed beyond the
// first bytes.
CQVFileBackup::ArchiveState CQVFileBackup::CheckExistingArchive(const BackupJob& job) {
  if (!PathExists(job.archivePath)) return ArchiveState::kMissing;
  ComPtr<CQVUnzip> reader;
  MakeModuleObject<CQVUnzip>(reader);
  if (FAILED(reader->Open(job.archivePath.c_str(), job.password.c_str()))) return ArchiveState::kDamaged;
  if (!reader->FindFirst(kInfoEntryName) || !reader->FindFirst(kFileEntryName)) return ArchiveState::kDamaged;
  DWORD crc = 0;
  if (FAILED(reader->CurrentItemCrc(crc)) || crc != job.record.record.crc32) return ArchiveState::kDamaged;
  if (job.digestsOfContent) {
    ULONGLONG size = 0;
    if (FAILED(reader->GetItemSize(&size)) || size != job.fileSize) return ArchiveState::kDamaged;
  }
  BYTE probe[1];
  // The first byte proves the password (the check byte comes before it).
  if (FAILED(reader->ExtractToBuffer(probe, sizeof probe, nullptr))) return ArchiveState::kDamaged;
  return ArchiveState::kSound;
}

HRESULT CQVFileBackup::WriteTemporaryArchive(BackupJob& job) {
  WString temporary;
  HRESULT result = MakeQuarantineTemporaryName(job.archivePath, temporary);
  if (FAILED(result)) return result;
  // A new name, created exclusively: nothing that stands there is opened.
  UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return HResultFromLastError();

  result = [&]() -> HRESULT {
    ComPtr<CQVZip> writer;
    MakeModuleObject<CQVZip>(writer);
    HRESULT hr = writer->CreateOnHandle(file.Get(), job.password.c_str(), nullptr);
    if (FAILED(hr)) return hr;
    hr = writer->AddHandle(job.source.Get(), kFileEntryName, nullptr);
    if (FAILED(hr)) return hr;
    // The archive must hold the content its name says: bytes that changed
    // since the digests were taken are not kept under them.
    DWORD crc = 0;
    ULONGLONG size = 0;
    hr = writer->LastEntry(crc, size);
    if (FAILED(hr)) return hr;
    if (crc != job.record.record.crc32 || size != job.fileSize) return VXBAK_E_CHANGED_STATE;
    hr = StoreInfoEntry(writer.Get(), job.record);
    if (FAILED(hr)) return hr;
    return writer->Finish();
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
  if (SUCCEEDED(result) && !job.temporaryPath.empty() && (!present || job.replaceArchive)) {
    // The archive's bytes were flushed before its file was closed; the
    // rename is made durable (its folder flushed) before the row that names
    // it is committed, so that after a power cut no row lacks its archive.
    DWORD flags = MOVEFILE_WRITE_THROUGH | (present ? MOVEFILE_REPLACE_EXISTING : 0);
    if (MoveFileExW(job.temporaryPath.c_str(), job.archivePath.c_str(), flags)) {
      job.temporaryPath.clear();
      job.placedArchive = !present;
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
    if (job.placedArchive) DeleteFileW(job.archivePath.c_str());
    job.placedArchive = false;
    return result;
  }
  rowId = connection.LastInsertedId();
  // A failed commit (a full disk, say) rolls the row back: the caller then
  // takes away the archive this call placed, unless a row names it by then.
  return transaction.Commit();
}

void CQVFileBackup::RemoveUnlistedArchive(const BackupJob& job) {
  // Inside a write transaction no other backup can come to use the archive
  // between the count and the deletion. Where none can be begun, the archive
  // stays, unlisted, for the next backup of its content or the adoption of
  // archives without rows.
  IndexTransaction transaction(connection);
  if (FAILED(transaction.Started())) return;
  const BackupRecord& record = job.record.record;
  if (connection.CountArchiveRows(record.md5, record.crc32) != 0) return;  // used, or the count failed
  DeleteFileW(job.archivePath.c_str());
}

}  // namespace Orvane
