// Adopting archives that no index row names: each gets one row from its info
// document, so that no backup becomes unreachable, whatever made the index
// lose its rows (deleted, emptied to 0 bytes, damaged and set aside, or rows
// removed behind the module's back).
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/hresult.h"
#include "common/settings.h"
#include "path/directory_finder.h"
#include "path/path.h"
#include "quarantine/quarantine_folder.h"
#include "record/info_document.h"
#include "store/adopted_path.h"
#include "store/archive_naming.h"
#include "store/file_backup.h"
#include "store/index_transaction.h"
#include "store/module_objects.h"

namespace Orvane {

namespace {

struct FoundArchive {
  WString name;  // the file's name in the quarantine folder
  ArchiveKey key;
};

// The files in `folder` with an archive's name whose key is not in `named`
// (sorted). Nearly every archive has its rows, so only the others are kept.
std::vector<FoundArchive> ListOrphans(const WString& folder, const std::vector<ArchiveKey>& named) {
  std::vector<FoundArchive> orphans;
  WString pattern(folder);
  AppendComponent(pattern, TEXT("*"));
  pattern += kArchiveExtension;
  DirectoryFinder finder;
  for (int found = finder.StartSearch(pattern.c_str()); found == 1; found = finder.NextEntry()) {
    if (finder.findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    ArchiveKey key;
    if (!ParseArchiveName(finder.findData.cFileName, key.md5, key.crc32)) continue;
    if (std::binary_search(named.begin(), named.end(), key)) continue;
    orphans.push_back(FoundArchive{finder.findData.cFileName, key});
  }
  return orphans;
}

// An archive is a backup of the content its name says only when its info
// document names the same digests and its file entry has that CRC-32 (from
// the central directory: nothing is decompressed). Another file given an
// archive's name (a copy, say) stays an orphan for the check to report.
bool HoldsItsNamedContent(CQVUnzip* reader, const BackupRecord& record, const ArchiveKey& key) {
  if (std::memcmp(record.md5, key.md5, sizeof key.md5) != 0 || record.crc32 != key.crc32) return false;
  DWORD crc = 0;
  return reader->FindFirst(kFileEntryName) && SUCCEEDED(reader->CurrentItemCrc(crc)) && crc == key.crc32;
}

}  // namespace

HRESULT CQVFileBackup::AdoptOrphanArchives(ULONG* adopted) {
  ULONG count = 0;
  HRESULT result = GuardedCall([&]() { return AdoptOrphans(false, count); });
  if (adopted != nullptr) *adopted = SUCCEEDED(result) ? count : 0;
  return result;
}

HRESULT CQVFileBackup::AdoptOrphans(bool onlyWhenLost, ULONG& adopted) {
  adopted = 0;
  WString folder;
  HRESULT result = GetQuarantineFolder(folder);
  if (FAILED(result)) return result;
  // One listing of the folder and one of the rows' archives: cheap when
  // every archive has its rows, which is the usual case.
  std::vector<ArchiveKey> named;
  result = connection.ListArchiveKeys(named);
  if (FAILED(result)) return result;
  size_t rows = named.size();
  std::sort(named.begin(), named.end());
  std::vector<FoundArchive> orphans = ListOrphans(folder, named);
  if (orphans.empty()) return S_OK;
  // An index that lost its rows (deleted, emptied, damaged) is rebuilt as it
  // opens; a few stray archives beside a sound one wait for a repair.
  if (onlyWhenLost && rows >= orphans.size()) return S_OK;

  std::string password = ArchivePassword();
  // Archives are placed and their rows written inside write transactions:
  // inside this one, an archive without a row has none coming.
  IndexTransaction transaction(connection);
  result = transaction.Started();
  if (FAILED(result)) return result;
  ULONG written = 0;
  for (const FoundArchive& archive : orphans) {
    if (connection.CountArchiveRows(archive.key.md5, archive.key.crc32) != 0) continue;
    WString archivePath(folder);
    AppendComponent(archivePath, archive.name.c_str());
    ComPtr<CQVUnzip> reader;
    MakeModuleObject<CQVUnzip>(reader);
    if (FAILED(reader->Open(archivePath.c_str(), password.c_str()))) continue;
    BackupRecordWithPath info;
    InitBackupRecordWithPath(info);
    if (FAILED(LoadInfoEntry(reader.Get(), info))) continue;
    if (!HoldsItsNamedContent(reader.Get(), info.record, archive.key)) continue;
    reader.Reset();
    // A restore without a target writes to the row's path: one read from a
    // file in the folder is taken only when it is plainly a place outside the
    // quarantine; otherwise the backup is kept with no place of its own.
    WString rowPath = AdoptedRowPath(!info.path.empty() ? info.path : WString(info.record.path), folder);
    BackupSummary summary;
    InitBackupSummary(summary);
    RecordToSummary(info.record, summary);
    // The row must name the archive it came from.
    std::memcpy(summary.md5, archive.key.md5, sizeof summary.md5);
    summary.crc32 = archive.key.crc32;
    if (SUCCEEDED(connection.ReplaceRow(summary, rowPath.c_str()))) ++written;
  }
  result = transaction.Commit();
  if (FAILED(result)) return result;
  adopted = written;
  return S_OK;
}

}  // namespace Orvane
