// Filling a new index from the archives in the quarantine folder, so that an
// index that was lost (damaged and set aside, or deleted) loses no backup:
// each archive gets one row from its info document.
#include <cstring>
#include <vector>

#include "common/settings.h"
#include "path/directory_finder.h"
#include "path/path.h"
#include "quarantine/quarantine_folder.h"
#include "record/info_document.h"
#include "store/archive_naming.h"
#include "store/file_backup.h"
#include "store/index_transaction.h"
#include "store/module_objects.h"

namespace Orvane {

namespace {

struct FoundArchive {
  WString path;
  BYTE md5[16];
  DWORD crc32;
};

std::vector<FoundArchive> ListArchives(const WString& folder) {
  std::vector<FoundArchive> archives;
  WString pattern(folder);
  AppendComponent(pattern, TEXT("*"));
  pattern += kArchiveExtension;
  DirectoryFinder finder;
  for (int found = finder.StartSearch(pattern.c_str()); found == 1; found = finder.NextEntry()) {
    if (finder.findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    FoundArchive archive;
    if (!ParseArchiveName(finder.findData.cFileName, archive.md5, archive.crc32)) continue;
    archive.path = folder;
    AppendComponent(archive.path, finder.findData.cFileName);
    archives.push_back(std::move(archive));
  }
  return archives;
}

}  // namespace

void CQVFileBackup::RebuildIndex() {
  try {
    WString folder;
    if (FAILED(GetQuarantineFolder(folder)) || !PathExists(folder)) return;
    std::vector<FoundArchive> archives = ListArchives(folder);
    if (archives.empty()) return;
    std::string password = ArchivePassword();
    // Archives are placed and their rows written inside write transactions:
    // inside this one, an archive without a row has none coming.
    IndexTransaction transaction(connection);
    if (FAILED(transaction.Started())) return;
    for (const FoundArchive& archive : archives) {
      if (connection.CountArchiveRows(archive.md5, archive.crc32) != 0) continue;
      ComPtr<IQVUnzip> reader;
      MakeModuleObject<CQVUnzip>(reader);
      if (FAILED(reader->Open(archive.path.c_str(), password.c_str()))) continue;
      BackupRecordWithPath info;
      InitBackupRecordWithPath(info);
      if (FAILED(LoadInfoEntry(reader.Get(), info))) continue;
      const WCHAR* path = !info.path.empty() ? info.path.c_str() : info.record.path;
      if (path[0] == 0) continue;
      BackupSummary summary;
      InitBackupSummary(summary);
      RecordToSummary(info.record, summary);
      // The row must name the archive it came from.
      std::memcpy(summary.md5, archive.md5, sizeof summary.md5);
      summary.crc32 = archive.crc32;
      connection.ReplaceRow(summary, path);
    }
    transaction.Commit();
  } catch (...) {
    // A rebuild that cannot finish leaves what it wrote; the archives stay.
  }
}

}  // namespace Orvane
