// The summary of one host's manifests, hosts/<host id>/index.json, which
// push keeps current so that remote list reads one object per host instead
// of one per backup. The manifests stay the record: the index only repeats
// their fields, under their own key names.
#pragma once

#include <string>
#include <vector>

#include "manifest.h"
#include "s3_client.h"

namespace vxfleet {

struct HostIndex {
  std::string hostId;
  std::string updatedAt;            // UTC, ISO 8601
  std::vector<Manifest> manifests;  // in the order of their keys
};

std::string HostIndexKey(const std::string& hostId);
// "hosts/<valid host id>/index.json".
bool IsHostIndexKey(const std::string& key, std::string* hostId);

std::string HostIndexToJson(const HostIndex& index);
// False (with a reason) when the text is not the index of `hostId`: not
// JSON, host_id another host's, an entry that is no manifest (see
// ManifestFromJsonValue) or names another host, or a backup id twice.
bool HostIndexFromJson(const std::string& text, const std::string& hostId, HostIndex* index, std::string* problem);

// Sorts manifests into the order of their keys (as a listing gives them).
void SortByKey(std::vector<Manifest>& manifests);

// Brings the host's index in line with its manifests after a push: the
// manifests this push stored, those of `listedKeys` (the push's listing of
// the host's prefix) that the index lacks (read from the bucket), less the
// entries whose manifest is gone. The write is conditional on the index seen
// (If-Match on its ETag, If-None-Match: * when there was none); on 412 it
// reads again, merges again and tries again, a few times. Writes nothing
// when the index already matches. False with `error` when it failed.
bool UpdateHostIndex(vxs3::CS3Client& client, const std::string& hostId, const std::vector<std::string>& listedKeys,
                     const std::vector<Manifest>& pushed, std::string* error);

}  // namespace vxfleet
