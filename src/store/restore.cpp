// Restoring a backup: extraction to a temporary name beside the target, then
// a rename into place, so that the target is either the restored file or as
// it was.
#include "common/hresult.h"
#include "common/settings.h"
#include "path/path.h"
#include "record/info_document.h"
#include "store/archive_naming.h"
#include "store/file_backup.h"
#include "store/module_objects.h"

namespace Orvane {

namespace {

bool TargetTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

}  // namespace

HRESULT CQVFileBackup::Restore(const BackupId* id, BOOL overwrite, LPCWSTR targetFolder, LPCWSTR targetName) {
  if (id == nullptr) return E_INVALIDARG;
  return GuardedCall([&]() { return RestoreBackup(*id, overwrite, targetFolder, targetName); });
}

HRESULT CQVFileBackup::RestoreBackup(const BackupId& id, BOOL overwrite, LPCWSTR targetFolder, LPCWSTR targetName) {
  BackupSummary summary;
  InitBackupSummary(summary);
  WString source;
  if (HRESULT found = connection.GetRow(id, summary, source); FAILED(found))
    return found == E_FAIL ? VXBAK_E_NO_BACKUP : found;
  WString archivePath;
  if (FAILED(BuildArchivePath(summary.md5, summary.crc32, archivePath)) || archivePath.empty()) {
    return VXBAK_E_NO_BACKUP;
  }
  if (GetFileAttributesW(archivePath.c_str()) == INVALID_FILE_ATTRIBUTES || IsDirectory(archivePath.c_str())) {
    return VXBAK_E_NO_BACKUP;
  }

  ComPtr<IQVUnzip> reader;
  HRESULT result = CreateModuleObject(IID_IQVUnzip, reader);
  if (FAILED(result)) return result;
  if (FAILED(reader->Open(archivePath.c_str(), ArchivePassword().c_str()))) return VXBAK_E_ARCHIVE_UNREADABLE;
  // A restore needs a readable info entry, nothing more from it.
  BackupRecordWithPath info;
  InitBackupRecordWithPath(info);
  if (FAILED(LoadInfoEntry(reader.Get(), info))) return VXBAK_E_ARCHIVE_UNREADABLE;

  // A backup adopted without a trustworthy path goes only where told.
  if (source.empty() && (targetFolder == nullptr || targetName == nullptr || targetName[0] == 0)) return E_INVALIDARG;
  WString target;
  if (targetFolder != nullptr) {
    target = targetFolder;
  } else {
    target = source;
    RemoveLastComponent(target);
  }
  AppendComponent(target, targetName != nullptr ? targetName : FileNamePart(source.c_str()));

  if (IsDirectory(target.c_str())) {
    RemoveDirectoryW(target.c_str());
    if (IsDirectory(target.c_str())) return VXBAK_E_TARGET_FOLDER;
  } else if (!overwrite && PathExists(target)) {
    return VXBAK_E_TARGET_EXISTS;
  }

  if (!reader->FindFirst(kFileEntryName)) return VXBAK_E_ARCHIVE_UNREADABLE;
  WString first;
  if (FAILED(MakeTemporaryName(target, first))) return VXBAK_E_ARCHIVE_UNREADABLE;
  // The reader checks the CRC-32 after the last byte: damaged data fail here
  // and never reach the target.
  if (FAILED(reader->ExtractToFile(first.c_str(), nullptr, TRUE))) {
    DeleteFileW(first.c_str());
    return VXBAK_E_ARCHIVE_UNREADABLE;
  }
  reader.Reset();

  // Without overwrite, a file that appeared at the target meanwhile is not
  // replaced either.
  if (MoveFileExW(first.c_str(), target.c_str(), overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) return S_OK;
  DWORD error = GetLastError();
  if (!overwrite) {
    DeleteFileW(first.c_str());
    return TargetTaken(error) || PathExists(target) ? VXBAK_E_TARGET_EXISTS : VXBAK_E_MOVE_FAILED;
  }

  // The target cannot be replaced (in use, say): move it aside first.
  WString second;
  if (FAILED(MakeTemporaryName(target, second))) {
    DeleteFileW(first.c_str());
    return VXBAK_E_NO_TEMP_NAME;
  }
  bool aside = MoveFileExW(target.c_str(), second.c_str(), 0) != FALSE;
  if (MoveFileExW(first.c_str(), target.c_str(), 0)) {
    // Only now is the old file given up: its deletion is scheduled for the
    // next start (immediate where files in use can be deleted).
    if (aside) MoveFileExW(second.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    if (PathExists(first)) DeleteFileW(first.c_str());
    return S_OK;
  }
  if (aside) MoveFileExW(second.c_str(), target.c_str(), 0);
  DeleteFileW(first.c_str());
  return VXBAK_E_MOVE_FAILED;
}

}  // namespace Orvane
