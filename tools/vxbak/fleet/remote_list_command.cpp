// vxbak remote list: the fleet's view of the bucket, read from each host's
// index (one request per host), or from its manifests when it has no sound
// index.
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
#include "host_index.h"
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
  // An empty name sorts first in the set and leaves no comma behind: {"", "A", "B"} gives "A,B".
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

  // The hosts: one listing of hosts/ cut at the next "/" (1,000 hosts a
  // page), or the one host asked for.
  vxs3::CS3Client lister(settings);
  vxs3::S3Response response;
  std::vector<std::string> hosts;
  if (!options.hostId.empty()) {
    hosts.push_back(options.hostId);
  } else {
    std::vector<std::string> folders;
    std::vector<vxs3::S3Object> direct;
    HRESULT result = lister.ListFolders("hosts/", &folders, &direct, &response);
    if (FAILED(result) || !response.Ok()) {
      vxcli::ReportError("cannot list hosts/: " + response.Describe());
      return vxcli::kExitFailed;
    }
    for (const vxs3::S3Object& object : direct) {
      vxcli::Err("vxbak: warning: skipped " + vxs3::Printable(object.key) +
                 ": not a manifest key (hosts/<host id>/<backup id>.json)\n");
    }
    for (const std::string& folder : folders) {
      std::string host = folder.size() > 7 ? folder.substr(6, folder.size() - 7) : std::string();
      if (IsValidHostId(host) && folder.back() == '/') {
        hosts.push_back(host);
      } else {
        vxcli::Err("vxbak: warning: skipped " + vxs3::Printable(folder) + ": not a host's prefix (hosts/<host id>/)\n");
      }
    }
  }

  // Each host's index, read in parallel. A host without one, or with one
  // that is refused, is read from its manifests below.
  std::vector<std::vector<Manifest>> hostManifests(hosts.size());
  // One byte per element: the workers set elements of their own at once,
  // which the bits of a std::vector<bool> cannot take.
  std::vector<char> indexed(hosts.size(), 0);
  std::vector<std::string> indexWarnings(hosts.size());
  {
    std::atomic<size_t> next{0};
    auto worker = [&]() {
      vxs3::CS3Client client(settings);
      for (size_t i = next++; i < hosts.size(); i = next++) {
        const std::string key = HostIndexKey(hosts[i]);
        std::string body, problem;
        vxs3::S3Response answer;
        HRESULT got = client.GetBytes(key, vxs3::kMaxHostIndexBytes, &body, &answer);
        if (SUCCEEDED(got) && answer.status == 404) continue;
        HostIndex index;
        if (SUCCEEDED(got) && answer.Ok() && HostIndexFromJson(body, hosts[i], &index, &problem)) {
          hostManifests[i] = std::move(index.manifests);
          indexed[i] = 1;
          continue;
        }
        indexWarnings[i] = "vxbak: warning: " + vxs3::Printable(key) + " " +
                           (SUCCEEDED(got) && answer.Ok() ? "refused: " + vxs3::Printable(problem)
                                                          : "cannot be read: " + answer.Describe()) +
                           "; reading the host's manifests instead\n";
      }
    };
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::min(kFetchThreads, hosts.size()); ++i) threads.emplace_back(worker);
    for (std::thread& thread : threads) thread.join();
  }

  // The hosts without a sound index: their manifests, listed per host.
  // Only keys of the layout are read: any other (one with "." or ".."
  // segments, a foreign name) is said and left alone.
  std::vector<vxs3::S3Object> objects;
  std::vector<size_t> objectHost;  // index into hosts
  for (size_t h = 0; h < hosts.size(); ++h) {
    if (!indexWarnings[h].empty()) vxcli::Err(indexWarnings[h]);
    if (indexed[h]) continue;
    const std::string prefix = "hosts/" + hosts[h] + "/";
    std::vector<vxs3::S3Object> listed;
    HRESULT result = lister.List(prefix, &listed, &response);
    if (FAILED(result) || !response.Ok()) {
      vxcli::ReportError("cannot list " + prefix + ": " + response.Describe());
      return vxcli::kExitFailed;
    }
    for (vxs3::S3Object& object : listed) {
      std::string host;
      if (IsManifestKey(object.key, &host) && host == hosts[h]) {
        objects.push_back(std::move(object));
        objectHost.push_back(h);
      } else if (!IsHostIndexKey(object.key, nullptr)) {
        vxcli::Err("vxbak: warning: skipped " + vxs3::Printable(object.key) +
                   ": not a manifest key (hosts/<host id>/<backup id>.json)\n");
      }
    }
  }

  // The manifests, fetched in parallel; each kept in its listing's place.
  std::vector<Manifest> fetched(objects.size());
  std::vector<char> read(objects.size(), 0);  // bytes, not bits: set by several workers at once
  std::mutex errorLock;
  size_t unreadable = 0;
  std::atomic<size_t> next{0};
  auto worker = [&]() {
    vxs3::CS3Client client(settings);
    for (size_t i = next++; i < objects.size(); i = next++) {
      std::string body, reason;
      vxs3::S3Response answer;
      HRESULT got = client.GetBytes(objects[i].key, vxs3::kMaxManifestBytes, &body, &answer);
      bool parsed = SUCCEEDED(got) && answer.Ok() && ManifestFromJson(body, &fetched[i], &reason);
      // A manifest that names another host than its key would be counted
      // as a machine that never pushed it.
      if (parsed && fetched[i].hostId != hosts[objectHost[i]]) {
        parsed = false;
        reason = "its host_id \"" + vxs3::Printable(fetched[i].hostId, 128) + "\" is not the host of its key";
      }
      if (parsed) {
        read[i] = 1;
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
  for (size_t i = 0; i < objects.size(); ++i) {
    if (read[i]) hostManifests[objectHost[i]].push_back(std::move(fetched[i]));
  }
  // Every host's manifests in the order of their keys, hosts in order: the
  // order of a listing of every manifest.
  std::vector<Manifest> manifests;
  for (std::vector<Manifest>& ofHost : hostManifests) {
    for (Manifest& m : ofHost) manifests.push_back(std::move(m));
  }

  if (options.json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (size_t i = 0; i < manifests.size(); ++i) {
      all.push_back(ManifestToJsonObject(manifests[i]));
    }
    // Every character beyond ASCII as \uXXXX: the same JSON, which no
    // control or bidirectional override in a field can make steer a terminal.
    if (!vxcli::Out(all.dump(2, ' ', true, nlohmann::json::error_handler_t::replace) + "\n")) return WriteFailed();
  } else {
    std::map<std::string, ContentView> contents;
    for (const Manifest& m : manifests) {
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
