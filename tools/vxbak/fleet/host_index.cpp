#include "host_index.h"

#include <algorithm>
#include <map>
#include <set>

#include "fleet_settings.h"

namespace vxfleet {

namespace {

// Tries of the conditional write: each 412 means another push of this host
// wrote in between, and the next try merges its entries.
constexpr int kIndexWriteTries = 5;

}  // namespace

std::string HostIndexKey(const std::string& hostId) { return "hosts/" + hostId + "/index.json"; }

bool IsHostIndexKey(const std::string& key, std::string* hostId) {
  const std::string prefix = "hosts/", suffix = "/index.json";
  if (key.size() <= prefix.size() + suffix.size() || key.compare(0, prefix.size(), prefix) != 0 ||
      key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  std::string host = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
  if (!IsValidHostId(host)) return false;
  if (hostId != nullptr) *hostId = host;
  return true;
}

void SortByKey(std::vector<Manifest>& manifests) {
  std::stable_sort(manifests.begin(), manifests.end(), [](const Manifest& a, const Manifest& b) {
    return ManifestKey(a.hostId, a.backupId) < ManifestKey(b.hostId, b.backupId);
  });
}

std::string HostIndexToJson(const HostIndex& index) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const Manifest& m : index.manifests) entries.push_back(ManifestToJsonObject(m));
  nlohmann::ordered_json json = {{"host_id", index.hostId}, {"updated_at", index.updatedAt}, {"manifests", entries}};
  // Compact: the index is read whole by every remote list.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool HostIndexFromJson(const std::string& text, const std::string& hostId, HostIndex* index, std::string* problem) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return *problem = "not a JSON object", false;
  auto host = json.find("host_id");
  auto updated = json.find("updated_at");
  auto entries = json.find("manifests");
  if (host == json.end() || !host->is_string()) return *problem = "no text \"host_id\"", false;
  if (host->get<std::string>() != hostId) return *problem = "its host_id is not the host of its key", false;
  if (updated == json.end() || !updated->is_string()) return *problem = "no text \"updated_at\"", false;
  if (entries == json.end() || !entries->is_array()) return *problem = "no array \"manifests\"", false;
  HostIndex read;
  read.hostId = hostId;
  read.updatedAt = updated->get<std::string>();
  std::set<LONGLONG> ids;
  for (size_t i = 0; i < entries->size(); ++i) {
    Manifest m;
    std::string why;
    if (!ManifestFromJsonValue((*entries)[i], &m, &why))
      return *problem = "entry " + std::to_string(i) + ": " + why, false;
    if (m.hostId != hostId) return *problem = "entry " + std::to_string(i) + " names another host", false;
    if (m.backupId < 0) return *problem = "entry " + std::to_string(i) + " has a negative backup_id", false;
    if (!ids.insert(m.backupId).second)
      return *problem = "backup " + std::to_string(m.backupId) + " is in it twice", false;
    read.manifests.push_back(std::move(m));
  }
  SortByKey(read.manifests);
  *index = std::move(read);
  return true;
}

bool UpdateHostIndex(vxs3::CS3Client& client, const std::string& hostId, const std::vector<std::string>& listedKeys,
                     const std::vector<Manifest>& pushed, std::string* error) {
  const std::string key = HostIndexKey(hostId);
  std::set<std::string> known;  // manifest keys known to exist
  for (const std::string& listed : listedKeys) {
    if (IsManifestKey(listed, nullptr)) known.insert(listed);
  }
  for (const Manifest& m : pushed) known.insert(ManifestKey(m.hostId, m.backupId));
  std::map<std::string, Manifest> fetched;  // manifests read from the bucket, by key

  for (int attempt = 1; attempt <= kIndexWriteTries; ++attempt) {
    // The index first, then (when it names manifests this push did not see)
    // a fresh listing: an entry another push wrote into the index has its
    // manifest stored before, so the listing shows it.
    std::string body;
    vxs3::S3Response answer;
    HRESULT got = client.GetBytes(key, vxs3::kMaxHostIndexBytes, &body, &answer);
    if (FAILED(got) || (!answer.Ok() && answer.status != 404))
      return *error = "cannot read " + key + ": " + answer.Describe(), false;
    const bool exists = answer.status != 404;
    const std::string etag = answer.etag;
    HostIndex seen;
    std::string problem;
    // A damaged index is rebuilt from the manifests.
    bool sound = exists && HostIndexFromJson(body, hostId, &seen, &problem);

    bool namesUnknown = false;
    for (const Manifest& m : seen.manifests) namesUnknown |= known.count(ManifestKey(m.hostId, m.backupId)) == 0;
    if (namesUnknown) {
      std::vector<vxs3::S3Object> objects;
      vxs3::S3Response listed;
      HRESULT result = client.List("hosts/" + hostId + "/", &objects, &listed);
      if (FAILED(result) || !listed.Ok())
        return *error = "cannot list hosts/" + hostId + "/: " + listed.Describe(), false;
      for (const vxs3::S3Object& object : objects) {
        if (IsManifestKey(object.key, nullptr)) known.insert(object.key);
      }
    }

    std::map<std::string, Manifest> entries;
    for (const Manifest& m : seen.manifests) {
      std::string manifestKey = ManifestKey(m.hostId, m.backupId);
      if (known.count(manifestKey) != 0) entries.emplace(manifestKey, m);
    }
    for (const Manifest& m : pushed) entries.emplace(ManifestKey(m.hostId, m.backupId), m);
    for (const std::string& manifestKey : known) {
      if (entries.count(manifestKey) != 0) continue;
      auto cached = fetched.find(manifestKey);
      if (cached == fetched.end()) {
        std::string text, why;
        vxs3::S3Response read;
        Manifest m;
        HRESULT result = client.GetBytes(manifestKey, vxs3::kMaxManifestBytes, &text, &read);
        if (FAILED(result) || (!read.Ok() && read.status != 404))
          return *error = "cannot read " + manifestKey + ": " + read.Describe(), false;
        // A manifest gone since the listing, or one that would be refused
        // on reading, stays out of the index.
        if (read.status == 404 || !ManifestFromJson(text, &m, &why) || m.hostId != hostId) continue;
        cached = fetched.emplace(manifestKey, std::move(m)).first;
      }
      entries.emplace(manifestKey, cached->second);
    }

    bool unchanged = sound && entries.size() == seen.manifests.size();
    if (unchanged) {
      for (const Manifest& m : seen.manifests) unchanged &= entries.count(ManifestKey(m.hostId, m.backupId)) != 0;
    }
    if (unchanged) return true;

    HostIndex next;
    next.hostId = hostId;
    next.updatedAt = IsoTimeNow();
    for (auto& [manifestKey, m] : entries) next.manifests.push_back(m);
    std::string text = HostIndexToJson(next);
    if (text.size() > vxs3::kMaxHostIndexBytes)
      return *error = key + " would exceed " + std::to_string(vxs3::kMaxHostIndexBytes >> 20) + " MiB", false;
    vxs3::S3Response put;
    HRESULT result = exists ? client.ReplaceBytes(key, text, "application/json", etag, &put)
                            : client.PutBytes(key, text, "application/json", true, &put);
    if (SUCCEEDED(result) && put.Ok()) return true;
    if (FAILED(result) || put.status != 412) return *error = "cannot write " + key + ": " + put.Describe(), false;
  }
  return *error = key + " kept changing under " + std::to_string(kIndexWriteTries) + " tries", false;
}

}  // namespace vxfleet
