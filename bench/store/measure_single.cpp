// One file through the store, in a process of its own.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "measurements.h"
#include "sync_count.h"

namespace bench {

int MeasureSingle(const fs::path& source, const fs::path& warmup, const fs::path& targetFolder,
                  const fs::path& report) {
  Store store;
  if (!store.Valid()) return 2;
  IQVFileBackup* backup = store.Backup();
  // Untimed: the previous pass's backups go, and the index is opened (the
  // database module loaded) before anything is timed.
  backup->RemoveAll();
  BackupRequest request = MakeRequest();
  BackupId warm = {sizeof(BackupId), 0, 0};
  HRESULT result = backup->Backup(ModulePath(warmup).c_str(), &request, &warm, nullptr);
  if (result != S_OK) {
    std::fprintf(stderr, "Backup of the warm-up file failed: 0x%08X\n", static_cast<unsigned>(result));
    return 3;
  }
  backup->Remove(&warm);

  BackupId id = {sizeof(BackupId), 0, 0};
  BackupRecord record;
  MarkPhase("backup-begin");  // for a count of synchronisations; outside the clock
  Clock::time_point start = Clock::now();
  result = backup->Backup(ModulePath(source).c_str(), &request, &id, &record);
  double backupSeconds = SecondsSince(start);
  MarkPhase("backup-end");
  if (result != S_OK) {
    std::fprintf(stderr, "Backup failed: 0x%08X\n", static_cast<unsigned>(result));
    return 4;
  }

  fs::create_directories(targetFolder);
  MarkPhase("restore-begin");
  start = Clock::now();
  result = backup->Restore(&id, TRUE, ModulePath(targetFolder).c_str(), TEXT("restored.bin"));
  double restoreSeconds = SecondsSince(start);
  MarkPhase("restore-end");
  long peak = PeakResidentKiB();
  std::error_code error;
  if (result != S_OK || fs::file_size(targetFolder / "restored.bin", error) != fs::file_size(source)) {
    std::fprintf(stderr, "Restore failed: 0x%08X\n", static_cast<unsigned>(result));
    return 5;
  }

  // The archive exists now: only digests, its check and a row.
  BackupId again = {sizeof(BackupId), 0, 0};
  start = Clock::now();
  result = backup->Backup(ModulePath(source).c_str(), &request, &again, nullptr);
  double repeatSeconds = SecondsSince(start);
  if (result != S_OK) return 6;

  const char* appData = std::getenv("VXBAK_COMMON_APPDATA");
  fs::path archive =
      fs::path(appData != nullptr ? appData : "") / "VradQuarantine" / ArchiveName(record.md5, record.crc32);
  Report lines;
  lines["backup_s"] = std::to_string(backupSeconds);
  lines["restore_s"] = std::to_string(restoreSeconds);
  lines["repeat_s"] = std::to_string(repeatSeconds);
  lines["peak_kib"] = std::to_string(peak);
  lines["archive"] = archive.string();
  return WriteReport(report, lines) ? 0 : 7;
}

}  // namespace bench
