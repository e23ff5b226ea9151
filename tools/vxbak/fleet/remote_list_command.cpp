// vxbak remote list: the fleet's view of the bucket, read from the manifests.
// One line per content (archive): on how many hosts and in how many backups
// it was met, under which threat names, first and last backup time.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "common/hresult.h"
#include "console.h"
#include "fleet_commands.h"
#include "manifest.h"
#include "messages.h"
#include "printable_text.h"
#include "s3_client.h"

namespace vxfleet {

namespace {

constexpr size_t kFetchThreads = 8;

struct ContentView {
  std::set<std::string> hosts;
  size_t backups = 0;
  std::set<std::string> threats;
  std::string first;  // ISO 8601 texts order as times
  std::string last;
};

std::string Joined(const std::set<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

// Standard output cannot take the list (a full disk, a closed pipe).
int WriteFailed() {
  vxcli::ReportFailure("remote list: the output", vxcli::Operation::Path, Orvane::HResultFromLastError());
  return vxcli::kExitFailed;
}

}  // namespace

int RunRemoteList(const RemoteListOptions& options) {
  FleetSettings settings;
  std::string problem;
  if (!ResolveFleetSettings(options.flags, false, &settings, &problem)) return vxcli::ReportUsageError(problem);
  if (!options.hostId.empty() && !IsValidHostId(options.hostId))
    return vxcli::ReportUsageError("--host: not a host id");
  if (FAILED(vxs3::InitializeS3())) {
    vxcli::ReportError("libcurl cannot start");
    return vxcli::kExitFailed;
  }

  vxs3::CS3Client lister(settings);
  std::vector<vxs3::S3Object> objects;
  vxs3::S3Response response;
  const std::string prefix = options.hostId.empty() ? "hosts/" : "hosts/" + options.hostId + "/";
  HRESULT result = lister.List(prefix, &objects, &response);
  if (FAILED(result) || !response.Ok()) {
    vxcli::ReportError("cannot list " + prefix + ": " + response.Describe());
    return vxcli::kExitFailed;
  }
  // Only keys of the layout are read: any other (one with "." or ".."
  // segments, a foreign name) is said and left alone.
  std::vector<std::string> keyHosts;
  {
    std::vector<vxs3::S3Object> manifestObjects;
    for (vxs3::S3Object& object : objects) {
      std::string host;
      if (IsManifestKey(object.key, &host) && (options.hostId.empty() || host == options.hostId)) {
        manifestObjects.push_back(std::move(object));
        keyHosts.push_back(host);
      } else {
        vxcli::Err("vxbak: warning: skipped " + vxs3::Printable(object.key) +
                   ": not a manifest key (hosts/<host id>/<backup id>.json)\n");
      }
    }
    objects = std::move(manifestObjects);
  }

  // The manifests, fetched in parallel; each kept in its listing's place.
  std::vector<Manifest> manifests(objects.size());
  std::vector<bool> read(objects.size(), false);
  std::mutex errorLock;
  size_t unreadable = 0;
  std::atomic<size_t> next{0};
  auto worker = [&]() {
    vxs3::CS3Client client(settings);
    for (size_t i = next++; i < objects.size(); i = next++) {
      std::string body, reason;
      vxs3::S3Response answer;
      HRESULT got = client.GetBytes(objects[i].key, vxs3::kMaxManifestBytes, &body, &answer);
      bool parsed = SUCCEEDED(got) && answer.Ok() && ManifestFromJson(body, &manifests[i], &reason);
      // A manifest that names another host than its key would be counted
      // as a machine that never pushed it.
      if (parsed && manifests[i].hostId != keyHosts[i]) {
        parsed = false;
        reason = "its host_id \"" + vxs3::Printable(manifests[i].hostId, 128) + "\" is not the host of its key";
      }
      if (parsed) {
        read[i] = true;
        continue;
      }
      std::lock_guard<std::mutex> hold(errorLock);
      ++unreadable;
      vxcli::ReportError(vxs3::Printable(objects[i].key) + ": " +
                         (SUCCEEDED(got) && answer.Ok() ? "refused: " + reason : answer.Describe()));
    }
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::min(kFetchThreads, objects.size()); ++i) threads.emplace_back(worker);
  for (std::thread& thread : threads) thread.join();

  if (options.json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (size_t i = 0; i < manifests.size(); ++i) {
      if (read[i]) all.push_back(nlohmann::ordered_json::parse(ManifestToJson(manifests[i])));
    }
    // Every character beyond ASCII as \uXXXX: the same JSON, which no
    // control or bidirectional override in a field can make steer a terminal.
    if (!vxcli::Out(all.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + "\n")) return WriteFailed();
  } else {
    std::map<std::string, ContentView> contents;
    for (size_t i = 0; i < manifests.size(); ++i) {
      if (!read[i]) continue;
      const Manifest& m = manifests[i];
      ContentView& view = contents[m.archiveKey.substr(m.archiveKey.find('/') + 1)];
      view.hosts.insert(m.hostId);
      ++view.backups;
      view.threats.insert(m.threatName);
      if (view.first.empty() || m.backupTime < view.first) view.first = m.backupTime;
      if (view.last.empty() || m.backupTime > view.last) view.last = m.backupTime;
    }
    for (const auto& [archive, view] : contents) {
      std::string line = vxs3::Printable(archive) + "  hosts " + std::to_string(view.hosts.size()) + "  backups " +
                         std::to_string(view.backups) + "  first " + vxs3::Printable(view.first, 64) + "  last " +
                         vxs3::Printable(view.last, 64) + "  threats " + vxs3::Printable(Joined(view.threats), 1024) +
                         "\n";
      if (!vxcli::Out(line)) return WriteFailed();
    }
  }
  return unreadable == 0 ? vxcli::kExitOk : vxcli::kExitFailed;
}

}  // namespace vxfleet
