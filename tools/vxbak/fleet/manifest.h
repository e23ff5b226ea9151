// The manifest of one backup in the bucket, hosts/<host id>/<backup id>.json:
// a JSON object whose keys other tools read, so they never change.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/win32.h"

namespace vxfleet {

struct Manifest {
  std::string hostId;
  LONGLONG backupId = 0;
  std::string path;        // as the host knows it (Windows form), UTF-8
  std::string threatName;  // UTF-8
  LONG level = 0;
  std::string backupTime;  // UTC, ISO 8601: "2026-01-31T12:00:00Z"
  ULONGLONG fileSize = 0;
  std::string md5;         // 32 lower-case hex digits
  std::string crc32;       // 8 lower-case hex digits
  std::string archiveKey;  // "archives/<archive name>"
  ULONGLONG archiveSize = 0;
  std::string pushedAt;  // UTC, ISO 8601
};

std::string ManifestKey(const std::string& hostId, LONGLONG backupId);
std::string ArchiveKey(const std::string& archiveName);

// Whether a key is of the bucket's layout: "hosts/<host id>/<backup id>.json"
// (a valid host id, a backup id of decimal digits), or
// "archives/<40 hex digits>.zqb". Any other key (one with "." or ".."
// segments, an empty segment, a foreign name) is not ours to read.
bool IsManifestKey(const std::string& key, std::string* hostId);
bool IsArchiveKey(const std::string& key);

// One JSON object, keys in the order of the struct.
std::string ManifestToJson(const Manifest& manifest);
nlohmann::ordered_json ManifestToJsonObject(const Manifest& manifest);
// False (with a reason) when the text is not a manifest: not JSON, a key
// missing or of the wrong type, a number outside its field's range, or an
// archive key not of the layout.
bool ManifestFromJson(const std::string& text, Manifest* manifest, std::string* problem);
// The same checks on a JSON value already parsed (an entry of a host's index).
bool ManifestFromJsonValue(const nlohmann::json& json, Manifest* manifest, std::string* problem);

// "YYYY-MM-DDThh:mm:ssZ" of the current time (the manifest's pushed_at); the
// backup's own time takes the same form from vxcli::UtcIsoText.
std::string IsoTimeNow();

}  // namespace vxfleet
