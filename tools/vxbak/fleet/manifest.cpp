/*
 * Builds the bucket's keys and turns a manifest into JSON text and back, with times written as UTC
 * text. Reading is strict about the presence and type of the keys it knows, and the caller's
 * manifest is replaced only once they have all been read.
 */
#include "manifest.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace vxfleet {

// Host "pc1" and backup 7 give "hosts/pc1/7.json". RunPush looks for exactly this key in its
// listing, so with another format backups pushed earlier would look new.
std::string ManifestKey(const std::string& hostId, LONGLONG backupId) {
  return "hosts/" + hostId + "/" + std::to_string(backupId) + ".json";
}

std::string ArchiveKey(const std::string& archiveName) { return "archives/" + archiveName; }

std::string ManifestToJson(const Manifest& m) {
  // ordered_json keeps the keys in the order written here; the plain json type would sort them by
  // name.
  nlohmann::ordered_json json = {
      {"host_id", m.hostId},
      {"backup_id", m.backupId},
      {"path", m.path},
      {"threat_name", m.threatName},
      {"level", m.level},
      {"backup_time", m.backupTime},
      {"file_size", m.fileSize},
      {"md5", m.md5},
      {"crc32", m.crc32},
      {"archive_key", m.archiveKey},
      {"archive_size", m.archiveSize},
      {"pushed_at", m.pushedAt},
  };
  // Invalid UTF-8 (a path that was not valid UTF-16) is replaced, not fatal.
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool ManifestFromJson(const std::string& text, Manifest* manifest, std::string* problem) {
  // The false turns parse exceptions off; malformed text comes back as a discarded value instead.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return *problem = "not a JSON object", false;
  Manifest m;
  auto text_of = [&](const char* key, std::string* out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return *problem = std::string("no text \"") + key + "\"", false;
    *out = it->get<std::string>();
    return true;
  };
  auto number_of = [&](const char* key, auto* out) {
    auto it = json.find(key);
    // Accepts whole numbers only: 5 passes, while 5.0 and "5" are refused.
    if (it == json.end() || !it->is_number_integer()) return *problem = std::string("no number \"") + key + "\"", false;
    *out = it->get<std::remove_pointer_t<decltype(out)>>();
    return true;
  };
  // The chain stops at the first failure, so `problem` names the first bad key in this order.
  // Unknown keys are ignored.
  if (!text_of("host_id", &m.hostId) || !number_of("backup_id", &m.backupId) || !text_of("path", &m.path) ||
      !text_of("threat_name", &m.threatName) || !number_of("level", &m.level) ||
      !text_of("backup_time", &m.backupTime) || !number_of("file_size", &m.fileSize) || !text_of("md5", &m.md5) ||
      !text_of("crc32", &m.crc32) || !text_of("archive_key", &m.archiveKey) ||
      !number_of("archive_size", &m.archiveSize) || !text_of("pushed_at", &m.pushedAt))
    return false;
  *manifest = std::move(m);
  return true;
}

std::string IsoTime(const FILETIME& time) {
  SYSTEMTIME t{};
  if (!FileTimeToSystemTime(&time, &t)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

std::string IsoTimeNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return IsoTime(now);
}

}  // namespace vxfleet
