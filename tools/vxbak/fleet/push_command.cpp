// vxbak push: the local index's backups to the bucket. One LIST of this
// host's manifests decides what is new, so a push with nothing new costs one
// request. Each new backup goes through HandOverArchive to the upload
// receiver (archive first), then its manifest is written.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "bstr_holder.h"
#include "common/hresult.h"
#include "fleet_commands.h"
#include "fleet_text.h"
#include "progress_bar.h"
#include "upload_receiver.h"

namespace vxfleet {

namespace {

struct LocalBackup {
  BackupId id{};
  BackupSummary summary{};
  std::string path;       // UTF-8, in the host's form
  BackupRecord record{};  // read for the backups to push only
  HRESULT recordResult = E_FAIL;
};

// Backups failing in a row on a gateway that gives no answer (or only 5xx)
// before the push stops trying the rest: each of them has already had all its
// tries.
constexpr int kGatewayFailuresToGiveUp = 3;

struct PushTotals {
  std::mutex lock;
  size_t pushed = 0;
  size_t failed = 0;
  size_t archivesUploaded = 0;
  size_t archivesShared = 0;
  size_t archivesRepaired = 0;
};

// Every backup the local index lists, in its order.
HRESULT ListLocalBackups(const IFleetModule& module, const PushOptions& options, std::vector<LocalBackup>* backups) {
  Orvane::ComPtr<IQVFileBackupFinder> finder;
  HRESULT result = module.CreateInto(IID_IQVFileBackupFinder, finder);
  if (FAILED(result)) return result;
  LocalBackup backup;
  backup.id.size = sizeof(BackupId);
  backup.summary.size = sizeof(BackupSummary);
  CBstr path(module);
  for (BOOL found = finder->FindFirst(&backup.id, &backup.summary, path.Out()); found;
       found = finder->FindNext(&backup.id, &backup.summary, path.Out())) {
    WString modulePath = path.Get() != nullptr ? WString(path.Get()) : WString();
    backup.path = options.hostPath ? options.hostPath(modulePath) : WideToUtf8(modulePath);
    backups->push_back(backup);
  }
  return S_OK;
}

ULONGLONG FileSizeOf(const BackupRecord& record) {
  return static_cast<ULONGLONG>(record.file_size_high) << 32 | record.file_size_low;
}

// The full record of each backup to push (for its file's size).
void ReadRecords(const IFleetModule& module, std::vector<LocalBackup*>& work) {
  Orvane::ComPtr<IQVFileBackupFinder> finder;
  HRESULT opened = module.CreateInto(IID_IQVFileBackupFinder, finder);
  for (LocalBackup* backup : work) {
    backup->record.size = sizeof(BackupRecord);
    CBstr path(module);
    backup->recordResult = SUCCEEDED(opened) ? finder->GetRecord(&backup->id, &backup->record, path.Out()) : opened;
  }
}

Manifest ManifestOf(const std::string& hostId, const LocalBackup& backup, const BackupRecord& record,
                    const CUploadReceiver& receiver) {
  Manifest m;
  m.hostId = hostId;
  m.backupId = backup.id.id;
  m.path = backup.path;
  m.threatName = WideToUtf8(backup.summary.trojan_name);
  m.level = backup.summary.level;
  m.backupTime = IsoTime(backup.summary.backup_time);
  m.fileSize = FileSizeOf(record);
  Md5Bytes md5{};
  for (size_t i = 0; i < md5.size(); ++i) md5[i] = backup.summary.md5[i];
  m.md5 = Md5Hex(md5);
  m.crc32 = Crc32Hex(backup.summary.crc32);
  m.archiveKey = ArchiveKey(receiver.ArchiveName());
  m.archiveSize = receiver.ArchiveSize();
  m.pushedAt = IsoTimeNow();
  return m;
}

// One backup: the hand-over that stores the archive, then the manifest.
// False with `error` when it failed. `sent`: the bytes uploaded.
bool PushOne(IQVFileBackup* store, vxs3::CS3Client& client, const std::string& hostId, bool repair,
             const LocalBackup& backup, PushTotals& totals, ULONGLONG* sent, std::string* error) {
  if (FAILED(backup.recordResult))
    return *error = "cannot read its record (" + Orvane::HResultHex(backup.recordResult) + ")", false;
  const BackupRecord& record = backup.record;
  CUploadReceiver receiver(client, repair);
  HRESULT result = store->HandOverArchive(&backup.id, &receiver, &backup.summary, 0);
  if (FAILED(result)) {
    *error =
        !receiver.Error().empty() ? receiver.Error() : "the archive was not handed over (" + Orvane::HResultHex(result) + ")";
    return false;
  }
  StoreOutcome manifestOutcome;
  result = StoreManifest(client, ManifestOf(hostId, backup, record, receiver), &manifestOutcome, error);
  if (FAILED(result)) return false;
  if (receiver.Outcome() != StoreOutcome::AlreadyThere) *sent = receiver.ArchiveSize();
  std::lock_guard<std::mutex> hold(totals.lock);
  ++totals.pushed;
  switch (receiver.Outcome()) {
    case StoreOutcome::Stored:
      ++totals.archivesUploaded;
      break;
    case StoreOutcome::AlreadyThere:
      ++totals.archivesShared;
      break;
    case StoreOutcome::Repaired:
      ++totals.archivesRepaired;
      break;
  }
  return true;
}

}  // namespace

int RunPush(const PushOptions& options, const IFleetModule& module) {
  FleetSettings settings;
  std::string problem;
  if (!ResolveFleetSettings(options.flags, true, &settings, &problem)) {
    std::cerr << "vxbak push: " << problem << "\n";
    return 2;
  }
  if (options.jobs < 1 || options.jobs > 64) {
    std::cerr << "vxbak push: --jobs must lie between 1 and 64\n";
    return 2;
  }
  if (FAILED(vxs3::InitializeS3())) return std::cerr << "vxbak push: libcurl cannot start\n", 1;

  std::vector<LocalBackup> backups;
  HRESULT result = ListLocalBackups(module, options, &backups);
  if (FAILED(result)) {
    std::cerr << "vxbak push: the backup store cannot be opened (" << Orvane::HResultHex(result) << ")\n";
    return 1;
  }

  vxs3::CS3Client lister(settings);
  std::vector<vxs3::S3Object> objects;
  vxs3::S3Response response;
  const std::string prefix = "hosts/" + settings.hostId + "/";
  result = lister.List(prefix, &objects, &response);
  if (FAILED(result) || !response.Ok()) {
    std::cerr << "vxbak push: cannot list " << prefix << " in bucket " << settings.bucket << ": "
              << response.Describe() << "\n";
    return 1;
  }
  std::set<std::string> present;
  for (const vxs3::S3Object& object : objects) present.insert(object.key);
  std::vector<LocalBackup*> work;
  for (LocalBackup& backup : backups) {
    if (present.count(ManifestKey(settings.hostId, backup.id.id)) == 0) work.push_back(&backup);
  }
  const size_t alreadyThere = backups.size() - work.size();
  ReadRecords(module, work);
  // The largest first, so that no worker starts a long upload when the others
  // are nearly done.
  std::stable_sort(work.begin(), work.end(), [](const LocalBackup* a, const LocalBackup* b) {
    return FileSizeOf(a->record) > FileSizeOf(b->record);
  });

  PushTotals totals;
  CProgressBar progress("push", work.size());
  std::atomic<size_t> next{0};
  std::atomic<int> gatewayFailuresInARow{0};
  std::atomic<bool> gaveUp{false};
  std::atomic<size_t> notTried{0};
  auto worker = [&]() {
    vxs3::CS3Client client(settings);
    Orvane::ComPtr<IQVFileBackup> store;
    HRESULT opened = client.Ready();
    if (SUCCEEDED(opened)) opened = module.CreateInto(IID_IQVFileBackup, store);
    for (size_t i = next++; i < work.size(); i = next++) {
      if (gaveUp.load() || vxs3::S3RequestsCancelled()) {
        ++notTried;
        continue;
      }
      const LocalBackup& backup = *work[i];
      std::string error;
      if (FAILED(opened)) error = "the backup store cannot be opened (" + Orvane::HResultHex(opened) + ")";
      ULONGLONG sent = 0;
      bool pushed =
          SUCCEEDED(opened) && PushOne(store.Get(), client, settings.hostId, options.repair, backup, totals, &sent, &error);
      if (pushed || !client.GatewayFailing()) {
        gatewayFailuresInARow = 0;
      } else if (++gatewayFailuresInARow >= kGatewayFailuresToGiveUp && !gaveUp.exchange(true)) {
        progress.Message("vxbak push: the gateway keeps failing (" + std::to_string(kGatewayFailuresToGiveUp) +
                         " backups in a row): giving up on the rest");
      }
      if (!pushed) {
        {
          std::lock_guard<std::mutex> hold(totals.lock);
          ++totals.failed;
        }
        progress.Message("vxbak push: backup " + std::to_string(backup.id.id) + " (" + backup.path + "): " + error);
      }
      progress.Step(sent);
    }
  };
  std::vector<std::thread> threads;
  size_t count = std::min<size_t>(static_cast<size_t>(options.jobs), work.size());
  for (size_t i = 0; i < count; ++i) threads.emplace_back(worker);
  for (std::thread& thread : threads) thread.join();
  progress.Finish();

  std::cout << "pushed " << totals.pushed << ", already there " << alreadyThere << ", failed " << totals.failed;
  if (notTried > 0) std::cout << ", not tried " << notTried.load();
  std::cout << " (archives uploaded " << totals.archivesUploaded << ", already stored " << totals.archivesShared;
  if (totals.archivesRepaired > 0) std::cout << ", repaired " << totals.archivesRepaired;
  std::cout << ")\n";
  return totals.failed == 0 && notTried == 0 ? 0 : 1;
}

}  // namespace vxfleet
