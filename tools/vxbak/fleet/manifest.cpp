/*
 * Builds and recognises the bucket's object keys, and turns a Manifest into JSON text and back.
 * Writing replaces bad text rather than failing, while reading refuses a value at its first
 * problem and says which one. Text passes through ManifestFromJson into ManifestFromJsonValue,
 * where a value that is already parsed enters directly. The functions share no state, so worker
 * threads can call them at once, each with its own output objects.
 */
#include "manifest.h"

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "fleet_settings.h"
#include "time_text.h"

namespace vxfleet {

// RunPush compares this exact text with the listed keys to find new backups, so another spelling
// would make stored ones look new. Host "pc1" and backup 42 give "hosts/pc1/42.json".
std::string ManifestKey(const std::string& hostId, LONGLONG backupId) {
  return "hosts/" + hostId + "/" + std::to_string(backupId) + ".json";
}

std::string ArchiveKey(const std::string& archiveName) { return "archives/" + archiveName; }

bool IsManifestKey(const std::string& key, std::string* hostId) {
  const std::string prefix = "hosts/", suffix = ".json";
  // The shortest key that passes has 14 characters, as "hosts/a/1.json". The length is tested
  // before the suffix, because compare throws when its start, key.size() - suffix.size(), wraps
  // past the end.
  if (key.compare(0, prefix.size(), prefix) != 0 || key.size() < prefix.size() + suffix.size() + 3 ||
      key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  size_t slash = key.find('/', prefix.size());
  if (slash == std::string::npos) return false;
  std::string host = key.substr(prefix.size(), slash - prefix.size());
  // The suffix holds no slash, so the slash found lies before it and this length cannot wrap; it
  // is 0 for an empty id.
  std::string id = key.substr(slash + 1, key.size() - suffix.size() - slash - 1);
  // 19 digits is the length of the largest LONGLONG, 9223372036854775807.
  if (!IsValidHostId(host) || id.empty() || id.size() > 19) return false;
  // This also turns away a further slash and the host's own index.json.
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  if (hostId != nullptr) *hostId = host;
  return true;
}

bool IsArchiveKey(const std::string& key) {
  const std::string prefix = "archives/";
  // 44 is 40 hex digits plus the four characters of ".zqb".
  if (key.size() != prefix.size() + 44 || key.compare(0, prefix.size(), prefix) != 0 ||
      key.compare(key.size() - 4, 4, ".zqb") != 0)
    return false;
  for (size_t i = prefix.size(); i < key.size() - 4; ++i) {
    char c = key[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

nlohmann::ordered_json ManifestToJsonObject(const Manifest& m) {
  return {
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
}

std::string ManifestToJson(const Manifest& m) {
  nlohmann::ordered_json json = ManifestToJsonObject(m);
  // Invalid UTF-8 (a path that was not valid UTF-16) is replaced, not fatal.
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool ManifestFromJson(const std::string& text, Manifest* manifest, std::string* problem) {
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  // With exceptions off, parse reports bad text as a discarded value. The comma stores the reason,
  // then returns false.
  if (json.is_discarded()) return *problem = "not a JSON object", false;
  return ManifestFromJsonValue(json, manifest, problem);
}

bool ManifestFromJsonValue(const nlohmann::json& json, Manifest* manifest, std::string* problem) {
  if (!json.is_object()) return *problem = "not a JSON object", false;
  // Filled locally, so a refused value leaves the caller's manifest untouched.
  Manifest m;
  auto text_of = [&](const char* key, std::string* out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return *problem = std::string("no text \"") + key + "\"", false;
    *out = it->get<std::string>();
    return true;
  };
  // A number outside its field's type is refused, never wrapped: -1 is no
  // file size, 4294967297 no level.
  auto number_of = [&](const char* key, auto* out) {
    using Field = std::remove_pointer_t<decltype(out)>;
    auto it = json.find(key);
    // A fraction is refused, even 3.0, and so is an integer too big for 64 bits, which the parser
    // keeps as floating point.
    if (it == json.end() || !it->is_number_integer()) return *problem = std::string("no number \"") + key + "\"", false;
    bool fits = false;
    if (it->is_number_unsigned()) {
      fits = it->template get<unsigned long long>() <= static_cast<unsigned long long>(std::numeric_limits<Field>::max());
    } else {
      long long value = it->template get<long long>();
      // An unsigned field needs only the sign test here: the maximum of ULONGLONG does not fit in
      // a long long.
      fits = std::numeric_limits<Field>::is_signed ? value >= static_cast<long long>(std::numeric_limits<Field>::min()) &&
                                                         value <= static_cast<long long>(std::numeric_limits<Field>::max())
                                                   : value >= 0;
    }
    if (!fits) return *problem = std::string("\"") + key + "\" is out of range", false;
    *out = it->template get<Field>();
    return true;
  };
  if (!text_of("host_id", &m.hostId) || !number_of("backup_id", &m.backupId) || !text_of("path", &m.path) ||
      !text_of("threat_name", &m.threatName) || !number_of("level", &m.level) ||
      !text_of("backup_time", &m.backupTime) || !number_of("file_size", &m.fileSize) || !text_of("md5", &m.md5) ||
      !text_of("crc32", &m.crc32) || !text_of("archive_key", &m.archiveKey) ||
      !number_of("archive_size", &m.archiveSize) || !text_of("pushed_at", &m.pushedAt))
    return false;
  if (!IsArchiveKey(m.archiveKey)) return *problem = "\"archive_key\" is not archives/<archive name>", false;
  *manifest = std::move(m);
  return true;
}

std::string IsoTimeNow() {
  FILETIME now{};
  // The system time is already UTC, so no zone conversion is needed.
  GetSystemTimeAsFileTime(&now);
  return vxcli::UtcIsoText(now);
}

}  // namespace vxfleet
