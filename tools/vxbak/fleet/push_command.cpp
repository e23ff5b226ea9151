// vxbak push: the local index's backups to the bucket. One LIST of this
// host's manifests decides what is new, so a push with nothing new costs that
// request and a GET of the host's index. Each new backup goes through HandOverArchive to the upload
// receiver (archive first), then its manifest is written. Last, the host's
// index (hosts/<host id>/index.json) takes the manifests written.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "backups.h"
#include "common/hresult.h"
#include "console.h"
#include "digest.h"
#include "fleet_commands.h"
#include "host_index.h"
#include "host_path.h"
#include "messages.h"
#include "progress_bar.h"
#include "text.h"
#include "time_text.h"
#include "upload_receiver.h"

namespace vxfleet {

namespace {

struct LocalBackup {
  vxcli::ListedBackup listed;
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
  std::vector<Manifest> manifests;  // stored by this push, for the host's index
  std::vector<std::string> manifestsFound;  // keys of manifests another push of this host stored first
};

// The full record of each backup to push (for its file's size).
void ReadRecords(const vxcli::Store& store, std::vector<LocalBackup*>& work) {
  for (LocalBackup* backup : work) {
    backup->record.size = sizeof(BackupRecord);
    WString path;
    backup->recordResult = vxcli::LookUpRecord(store, backup->listed.id, backup->record, path);
  }
}

Manifest ManifestOf(const std::string& hostId, const LocalBackup& backup, const BackupRecord& record,
                    const CUploadReceiver& receiver) {
  Manifest m;
  m.hostId = hostId;
  const BackupSummary& summary = backup.listed.summary;
  m.backupId = backup.listed.id;
  m.path = backup.path;
  m.threatName = vxcli::FieldText(summary.trojan_name, sizeof summary.trojan_name / sizeof summary.trojan_name[0]);
  m.level = summary.level;
  m.backupTime = vxcli::UtcIsoText(summary.backup_time);
  m.fileSize = vxcli::FileSize(record);
  Md5Bytes md5{};
  for (size_t i = 0; i < md5.size(); ++i) md5[i] = summary.md5[i];
  m.md5 = vxcli::HexBytes(md5.data(), md5.size());
  m.crc32 = vxcli::HexCrc(summary.crc32);
  m.archiveKey = ArchiveKey(receiver.ArchiveName());
  m.archiveSize = receiver.ArchiveSize();
  m.pushedAt = IsoTimeNow();
  return m;
}

// One backup: the hand-over that stores the archive, then the manifest.
// False with `error` when it failed.
bool PushOne(IQVFileBackup* store, vxs3::CS3Client& client, const std::string& hostId, bool repair,
             const LocalBackup& backup, PushTotals& totals, std::string* error) {
  if (FAILED(backup.recordResult))
    return *error = "cannot read its record: " + vxcli::Describe(vxcli::Operation::Lookup, backup.recordResult), false;
  const BackupRecord& record = backup.record;
  CUploadReceiver receiver(client, repair);
  BackupId id = vxcli::MakeId(backup.listed.id);
  HRESULT result = store->HandOverArchive(&id, &receiver, &backup.listed.summary, 0);
  if (FAILED(result)) {
    *error = !receiver.Error().empty()
                 ? receiver.Error()
                 : "the archive was not handed over: " + vxcli::Describe(vxcli::Operation::Export, result);
    return false;
  }
  StoreOutcome manifestOutcome;
  Manifest manifest = ManifestOf(hostId, backup, record, receiver);
  result = StoreManifest(client, manifest, &manifestOutcome, error);
  if (FAILED(result)) return false;
  std::lock_guard<std::mutex> hold(totals.lock);
  ++totals.pushed;
  // A manifest that was there already is read back from the bucket for the
  // index, so that the index repeats the stored one.
  if (manifestOutcome == StoreOutcome::Stored)
    totals.manifests.push_back(std::move(manifest));
  else
    totals.manifestsFound.push_back(ManifestKey(manifest.hostId, manifest.backupId));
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

int RunPush(const PushOptions& options, const vxcli::Context& context) {
  FleetSettings settings;
  std::string problem;
  if (!ResolveFleetSettings(options.flags, true, &settings, &problem)) return vxcli::ReportUsageError(problem);
  if (options.jobs < 1 || options.jobs > 64) return vxcli::ReportUsageError("--jobs must lie between 1 and 64");
  if (FAILED(vxs3::InitializeS3())) {
    vxcli::ReportError("libcurl cannot start");
    return vxcli::kExitFailed;
  }

  vxcli::Store store;
  if (!store.Open(context)) return vxcli::kExitFailed;
  std::vector<vxcli::ListedBackup> listed;
  HRESULT result = vxcli::ListBackups(store, listed);
  if (FAILED(result)) {
    vxcli::ReportFailure("push", vxcli::Operation::Lookup, result);
    return vxcli::kExitFailed;
  }
  std::vector<LocalBackup> backups(listed.size());
  for (size_t i = 0; i < listed.size(); ++i) {
    backups[i].listed = listed[i];
    backups[i].path = vxcli::HostPath(listed[i].path);
  }

  vxs3::CS3Client lister(settings);
  std::vector<vxs3::S3Object> objects;
  vxs3::S3Response response;
  const std::string prefix = "hosts/" + settings.hostId + "/";
  result = lister.List(prefix, &objects, &response);
  if (FAILED(result) || !response.Ok()) {
    vxcli::ReportError("cannot list " + prefix + " in bucket " + settings.bucket + ": " + response.Describe());
    return vxcli::kExitFailed;
  }
  std::set<std::string> present;
  for (const vxs3::S3Object& object : objects) present.insert(object.key);
  std::vector<LocalBackup*> work;
  for (LocalBackup& backup : backups) {
    if (present.count(ManifestKey(settings.hostId, backup.listed.id)) == 0) work.push_back(&backup);
  }
  const size_t alreadyThere = backups.size() - work.size();
  ReadRecords(store, work);
  // The largest first, so that no worker starts a long upload when the others
  // are nearly done.
  std::stable_sort(work.begin(), work.end(), [](const LocalBackup* a, const LocalBackup* b) {
    return vxcli::FileSize(a->record) > vxcli::FileSize(b->record);
  });

  // The bar counts the archives' bytes, whether this push sends them or
  // finds them stored.
  ULONGLONG totalBytes = 0;
  for (const LocalBackup* backup : work) totalBytes += vxcli::ArchiveSize(backup->record);
  vxcli::ProgressBar progress;
  if (!work.empty()) progress.SetLabel("push");
  ULONGLONG doneBytes = 0;  // under totals.lock, so that the bar never moves back

  PushTotals totals;
  std::atomic<size_t> next{0};
  std::atomic<int> gatewayFailuresInARow{0};
  std::atomic<bool> gaveUp{false};
  std::atomic<size_t> notTried{0};
  auto worker = [&]() {
    vxs3::CS3Client client(settings);
    vxcli::ComPtr<IQVFileBackup> backupStore;
    std::string notReady;
    HRESULT opened = client.Ready();
    if (FAILED(opened)) {
      notReady = "the bucket client cannot start (" + vxcli::HexCode(opened) + ")";
    } else {
      opened = context.Module().Create(IID_IQVFileBackup, vxcli::PutVoid(backupStore));
      if (FAILED(opened))
        notReady = "the backup store cannot be opened: " + vxcli::Describe(vxcli::Operation::Load, opened);
    }
    for (size_t i = next++; i < work.size(); i = next++) {
      if (gaveUp.load() || vxs3::S3RequestsCancelled()) {
        ++notTried;
        continue;
      }
      const LocalBackup& backup = *work[i];
      std::string error = notReady;
      bool pushed = SUCCEEDED(opened) &&
                    PushOne(backupStore.Get(), client, settings.hostId, options.repair, backup, totals, &error);
      if (pushed || !client.GatewayFailing()) {
        gatewayFailuresInARow = 0;
      } else if (++gatewayFailuresInARow >= kGatewayFailuresToGiveUp && !gaveUp.exchange(true)) {
        progress.Print(vxcli::Stream::Err, "vxbak: push: the gateway keeps failing (" +
                                               std::to_string(kGatewayFailuresToGiveUp) +
                                               " backups in a row): giving up on the rest\n");
      }
      if (!pushed) {
        {
          std::lock_guard<std::mutex> hold(totals.lock);
          ++totals.failed;
        }
        progress.Print(vxcli::Stream::Err,
                       "vxbak: backup " + std::to_string(backup.listed.id) + " (" + backup.path + "): " + error + "\n");
      }
      {
        std::lock_guard<std::mutex> hold(totals.lock);
        doneBytes += vxcli::ArchiveSize(backup.record);
        progress.Update(doneBytes, totalBytes);
      }
    }
  };
  std::vector<std::thread> threads;
  size_t count = std::min<size_t>(static_cast<size_t>(options.jobs), work.size());
  for (size_t i = 0; i < count; ++i) threads.emplace_back(worker);
  for (std::thread& thread : threads) thread.join();
  progress.Print(vxcli::Stream::Err, std::string());  // clears the bar's line before the summary

  // The index follows the manifests: also when nothing was new, so that an
  // index missing or behind (manifests of an older push) is completed.
  bool indexed = true;
  if (!vxs3::S3RequestsCancelled() && !gaveUp.load()) {
    std::vector<std::string> listedKeys;
    for (const vxs3::S3Object& object : objects) listedKeys.push_back(object.key);
    listedKeys.insert(listedKeys.end(), totals.manifestsFound.begin(), totals.manifestsFound.end());
    std::string error;
    indexed = UpdateHostIndex(lister, settings.hostId, listedKeys, totals.manifests, &error);
    if (!indexed) vxcli::ReportError("push: the host's index: " + error);
  }

  std::string summary = "pushed " + std::to_string(totals.pushed) + ", already there " + std::to_string(alreadyThere) +
                        ", failed " + std::to_string(totals.failed);
  if (notTried > 0) summary += ", not tried " + std::to_string(notTried.load());
  summary += " (archives uploaded " + std::to_string(totals.archivesUploaded) + ", already stored " +
             std::to_string(totals.archivesShared);
  if (totals.archivesRepaired > 0) summary += ", repaired " + std::to_string(totals.archivesRepaired);
  summary += ")\n";
  if (!vxcli::Out(summary)) {
    vxcli::ReportFailure("push: its summary", vxcli::Operation::Path, Orvane::HResultFromLastError());
    return vxcli::kExitFailed;
  }
  return totals.failed == 0 && notTried == 0 && indexed ? vxcli::kExitOk : vxcli::kExitFailed;
}

}  // namespace vxfleet
