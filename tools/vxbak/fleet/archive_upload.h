// Storing one backup in the bucket: its archive under archives/<name>, once
// for the whole fleet, then its manifest. The archive always goes first, so a
// manifest never names an archive that is not stored.
#pragma once

#include <string>

#include "digests.h"
#include "manifest.h"
#include "s3_client.h"

namespace vxfleet {

enum class StoreOutcome {
  Stored,        // this call uploaded the object
  AlreadyThere,  // it was there before (found by HEAD, or another writer won the race: 412)
};

// HEAD archives/<archiveName>; when absent, PUT the file with its Content-MD5
// and If-None-Match: *. archiveSize receives the file's size. Failure: the
// HRESULT, and `error` says what happened.
HRESULT StoreArchive(CS3Client& client, const WString& archivePath, const std::string& archiveName,
                     StoreOutcome* outcome, ULONGLONG* archiveSize, std::string* error);

// PUT hosts/<host>/<backup>.json unless it exists (If-None-Match: *).
HRESULT StoreManifest(CS3Client& client, const Manifest& manifest, StoreOutcome* outcome, std::string* error);

}  // namespace vxfleet
