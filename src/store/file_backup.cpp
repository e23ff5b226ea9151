// The backup store object: removing one backup or many, and handing an
// archive over.
#include "store/file_backup.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/hresult.h"
#include "path/path.h"
#include "store/archive_naming.h"
#include "store/index_transaction.h"
#include "store/module_objects.h"

namespace Orvane {

namespace {

// The failure that ended an enumeration at its start, from the finder's last
// error (a Win32 error, or an HRESULT of another facility as it is).
HRESULT EnumerationFailure() {
  DWORD error = GetLastError();
  if (error == 0) return E_FAIL;
  return error <= 0xFFFF ? HRESULT_FROM_WIN32(error) : static_cast<HRESULT>(error);
}

}  // namespace

CQVFileBackup::CQVFileBackup() : oldestBackupTime{0, 0} {
  connection.SetOpenedHandler([this]() {
    ULONG adopted = 0;
    AdoptOrphans(true, adopted);
  });
}

CQVFileBackup::~CQVFileBackup() { pendingRows.clear(); }

void* CQVFileBackup::InterfaceFor(CQVFileBackup* self, REFIID riid) {
  if (IsEqualIID(riid, IID_IQVFileBackup) || IsEqualIID(riid, IID_IUnknown)) {
    return static_cast<IQVFileBackup*>(self);
  }
  if (IsEqualIID(riid, IID_IQVFileBackupFinder)) return static_cast<IQVFileBackupFinder*>(self);
  if (IsEqualIID(riid, IID_IQVFileBackupRepair)) return static_cast<IQVFileBackupRepair*>(self);
  return nullptr;
}

HRESULT CQVFileBackup::Remove(const BackupId* id) {
  if (id == nullptr) return E_POINTER;
  return GuardedCall([&]() { return RemoveBackup(*id); });
}

HRESULT CQVFileBackup::RemoveBackup(const BackupId& id) {
  BackupSummary summary;
  InitBackupSummary(summary);
  WString rowPath;
  // E_FAIL: no such row; anything else: why the index cannot be used.
  HRESULT result = connection.GetRow(id, summary, rowPath);
  if (FAILED(result)) return result;
  WString archivePath;
  result = BuildArchivePath(summary.md5, summary.crc32, archivePath);
  if (FAILED(result)) return result;

  // The row goes first, durably: a power cut after it leaves at most an
  // archive that no row names, which the next backup of that content reuses
  // and the index rebuild adopts, never a row without its archive.
  bool archiveThere = false;
  {
    IndexTransaction transaction(connection);
    result = transaction.Started();
    if (FAILED(result)) return result;
    result = connection.DeleteRow(id);
    if (FAILED(result)) return result;
    if (IsDirectory(archivePath.c_str())) RemoveDirectoryW(archivePath.c_str());
    archiveThere = PathExists(archivePath);
    result = transaction.Commit();
    if (FAILED(result)) return result;
  }
  if (!archiveThere) return S_FALSE;

  // Counting the rows left and deleting the archive are one step for every
  // process (backups place an archive and write its row under the same write
  // lock), so a backup that started to use the archive meanwhile keeps it.
  IndexTransaction transaction(connection);
  if (FAILED(transaction.Started())) return S_OK;
  if (connection.CountArchiveRows(summary.md5, summary.crc32) == 0) DeleteFileW(archivePath.c_str());
  transaction.Commit();
  return S_OK;
}

HRESULT CQVFileBackup::RemoveAll() {
  return GuardedCall([&]() -> HRESULT {
    // A second store object enumerates, so that this one's own enumeration
    // is left alone.
    ComPtr<IQVFileBackupFinder> finder;
    MakeModuleObject<CQVFileBackup>(finder);
    BackupId id;
    InitBackupId(id);
    BOOL found = finder->FindFirst(&id, nullptr, nullptr);
    // An index that cannot be used is not an empty one.
    if (!found && GetLastError() != ERROR_NO_MORE_FILES) return EnumerationFailure();
    for (; found; found = finder->FindNext(&id, nullptr, nullptr)) Remove(&id);
    return S_OK;
  });
}

HRESULT CQVFileBackup::Purge() {
  return GuardedCall([&]() -> HRESULT {
    ComPtr<IQVFileBackupFinder> finder;
    MakeModuleObject<CQVFileBackup>(finder);
    BackupId id;
    InitBackupId(id);
    BackupSummary summary;
    InitBackupSummary(summary);
    struct Kept {
      ULONGLONG time;
      BackupId id;
    };
    std::vector<Kept> kept;
    BOOL found = finder->FindFirst(&id, &summary, nullptr);
    if (!found && GetLastError() != ERROR_NO_MORE_FILES) return EnumerationFailure();
    for (; found; found = finder->FindNext(&id, &summary, nullptr)) {
      if (OutsideRetentionWindow(summary.backup_time)) {
        Remove(&id);
      } else {
        kept.push_back({FileTimeValue(summary.backup_time), id});
      }
    }
    // The number of backups is bounded: the oldest go first.
    if (kept.size() > kMaxBackups) {
      std::sort(kept.begin(), kept.end(),
                [](const Kept& a, const Kept& b) { return a.time != b.time ? a.time < b.time : a.id.id < b.id.id; });
      for (size_t i = 0; i < kept.size() - kMaxBackups; ++i) Remove(&kept[i].id);
    }
    return S_OK;
  });
}

HRESULT CQVFileBackup::HandOverArchive(const BackupId* id, IQVArchiveReceiver* receiver, const void* callerRecord,
                                       DWORD callerValue) {
  if (id == nullptr || receiver == nullptr || callerRecord == nullptr) return E_POINTER;
  const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  HandOverInfo info;
  WString archivePath;
  HRESULT result = GuardedCall([&]() -> HRESULT {
    BackupSummary summary;
    InitBackupSummary(summary);
    WString rowPath;
    HRESULT found = connection.GetRow(*id, summary, rowPath);
    if (FAILED(found)) return found == E_FAIL ? notFound : found;  // no such row, or the index's cause
    if (FAILED(BuildArchivePath(summary.md5, summary.crc32, archivePath))) return notFound;
    if (!PathExists(archivePath) || IsDirectory(archivePath.c_str())) return notFound;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    const auto* words = static_cast<const BYTE*>(callerRecord);
    std::memcpy(&info.caller_word1, words + 4, sizeof info.caller_word1);
    std::memcpy(&info.caller_word2, words + 8, sizeof info.caller_word2);
    info.hash_flag = 1;
    std::memcpy(info.md5, summary.md5, sizeof info.md5);
    info.crc32 = summary.crc32;
    info.closing = 0;
    return S_OK;
  });
  if (FAILED(result)) return result;
  // No lock of the module is held while the receiver runs.
  result = receiver->ReceiveArchive(archivePath.c_str(), callerValue, &info);
  return SUCCEEDED(result) ? S_OK : result;
}

}  // namespace Orvane
