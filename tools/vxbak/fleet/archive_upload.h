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
  Repaired,      // a damaged object was replaced (push --repair)
};

// Archives of one content made on different machines differ only in their
// info entry (path, times, threat name: a few hundred bytes apart at most),
// so an object under the archive's key whose size lies further than this
// from the local archive's is no archive of that content: damaged, or
// planted.
inline constexpr ULONGLONG kArchiveSizeSlack = 4096;

// HEAD archives/<archiveName>; when absent, PUT the file with its Content-MD5
// and If-None-Match: *. An object already there counts as stored when its
// size and ETag are the local file's own or its size fits (kArchiveSizeSlack);
// otherwise it is damaged: an error, or with `repair` replaced by the local
// file on the condition that it is still the object seen (If-Match on its
// ETag), so that a sound upload that came in meanwhile is never overwritten.
// archiveSize receives the file's size. Failure: the HRESULT, and `error`
// says what happened.
HRESULT StoreArchive(vxs3::CS3Client& client, const WString& archivePath, const std::string& archiveName, bool repair,
                     StoreOutcome* outcome, ULONGLONG* archiveSize, std::string* error);

// PUT hosts/<host>/<backup>.json unless it exists (If-None-Match: *).
HRESULT StoreManifest(vxs3::CS3Client& client, const Manifest& manifest, StoreOutcome* outcome, std::string* error);

}  // namespace vxfleet
