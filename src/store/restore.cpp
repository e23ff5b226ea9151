// Restoring a backup: extraction to a temporary file in the target's folder
// (unnamed where the system allows), flushed, then given the target's name
// in one rename and the folder flushed, so that the target is either the
// restored file or as it was, also after a crash or a power cut.
#include "common/hresult.h"
#include "common/settings.h"
#include "path/path.h"
#include "platform/opened_folder.h"
#include "record/info_document.h"
#include "store/archive_naming.h"
#include "store/file_backup.h"
#include "store/module_objects.h"

namespace Orvane {

namespace {

bool TargetTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// Step 7 of a restore: an empty folder at the target goes; anything else
// stays unless it may be replaced.
HRESULT ClearTarget(vxplat::OpenedFolder& folder, const WString& name, bool overwrite) {
  DWORD attributes = 0;
  if (folder.Attributes(name.c_str(), attributes) != ERROR_SUCCESS) return S_OK;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    folder.RemoveFolder(name.c_str());
    if (folder.Attributes(name.c_str(), attributes) == ERROR_SUCCESS && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return VXBAK_E_TARGET_FOLDER;
    }
    return S_OK;
  }
  return overwrite ? S_OK : VXBAK_E_TARGET_EXISTS;
}

HRESULT PlaceRestoredFile(vxplat::OpenedFolder& folder, const WString& name, bool overwrite) {
  // Where the system replaces in one rename, that is all: at every moment
  // the target is the old file or the new one.
  DWORD placed = folder.PlaceTemporary(name.c_str(), overwrite);
  if (placed == ERROR_SUCCESS) return S_OK;
  // Placed, but the folder could not be flushed: the name may not survive
  // a power cut.
  if (!folder.HasTemporary()) return VXBAK_E_MOVE_FAILED;
  DWORD attributes = 0;
  if (!overwrite) {
    // Without overwrite, a file that appeared at the target meanwhile is not
    // replaced either.
    folder.DiscardTemporary();
    return TargetTaken(placed) || folder.Attributes(name.c_str(), attributes) == ERROR_SUCCESS ? VXBAK_E_TARGET_EXISTS
                                                                                               : VXBAK_E_MOVE_FAILED;
  }

  // The target cannot be replaced (in use on Windows, say): move it aside
  // first.
  WString aside;
  if (folder.NewTemporaryName(aside) != ERROR_SUCCESS) {
    folder.DiscardTemporary();
    return VXBAK_E_NO_TEMP_NAME;
  }
  bool movedAside = folder.Rename(name.c_str(), aside.c_str(), false) == ERROR_SUCCESS;
  placed = folder.PlaceTemporary(name.c_str(), false);
  if (placed == ERROR_SUCCESS || !folder.HasTemporary()) {
    // Only now is the old file given up: its deletion is scheduled for the
    // next start (immediate where files in use can be deleted).
    if (movedAside) folder.DeleteAtRestart(aside.c_str());
    return placed == ERROR_SUCCESS ? S_OK : VXBAK_E_MOVE_FAILED;
  }
  if (movedAside) folder.Rename(aside.c_str(), name.c_str(), false);
  folder.DiscardTemporary();
  return VXBAK_E_MOVE_FAILED;
}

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
  MakeModuleObject<CQVUnzip>(reader);
  if (FAILED(reader->Open(archivePath.c_str(), ArchivePassword().c_str()))) return VXBAK_E_ARCHIVE_UNREADABLE;
  // A restore needs a readable info entry; it takes the file's attributes
  // (read-only, hidden, system) from it.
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

  // Every step from here works inside one opened folder, so that a folder
  // on the way swapped for a link meanwhile cannot split them between two
  // places, and a link on the way that another user owns is not followed.
  vxplat::OpenedFolder folder;
  WString name;
  DWORD opened = folder.Open(target.c_str(), false, name);
  if (opened == vxplat::kErrorStoppedOnLink) return VXBAK_E_MOVE_FAILED;
  // A missing folder is created once the archive is known to hold the file.
  const bool folderMissing = opened == ERROR_PATH_NOT_FOUND || opened == ERROR_FILE_NOT_FOUND;
  if (opened != ERROR_SUCCESS && !folderMissing) return VXBAK_E_ARCHIVE_UNREADABLE;
  if (!folderMissing) {
    HRESULT blocked = ClearTarget(folder, name, overwrite != FALSE);
    if (blocked != S_OK) return blocked;
  }

  if (!reader->FindFirst(kFileEntryName)) return VXBAK_E_ARCHIVE_UNREADABLE;
  if (folderMissing) {
    opened = folder.Open(target.c_str(), true, name);
    if (opened == vxplat::kErrorStoppedOnLink) return VXBAK_E_MOVE_FAILED;
    if (opened != ERROR_SUCCESS) return VXBAK_E_ARCHIVE_UNREADABLE;
  }
  // Never more open than the archive records: the owner's read and write
  // (read only when the file was), and no bit beyond the umask.
  HANDLE file = INVALID_HANDLE_VALUE;
  if (folder.CreateTemporary(info.record.file_attributes, file) != ERROR_SUCCESS) return VXBAK_E_ARCHIVE_UNREADABLE;
  // The reader checks the CRC-32 after the last byte: damaged data fail here
  // and never reach the target. The data are on the disk before the file
  // takes its name, so that a power cut cannot leave an empty file there.
  if (FAILED(reader->ExtractToHandle(file, nullptr)) || !FlushFileBuffers(file)) {
    folder.DiscardTemporary();
    return VXBAK_E_ARCHIVE_UNREADABLE;
  }
  reader.Reset();
  return PlaceRestoredFile(folder, name, overwrite != FALSE);
}

}  // namespace Orvane
