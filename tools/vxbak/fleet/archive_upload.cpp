/*
 * Puts an archive and its manifest into the bucket without replacing an object unasked.
 * StoreArchive digests the local file, asks with HEAD what lies under its key, then accepts that
 * object, repairs it or uploads a new one. First uploads of both kinds are conditional, and
 * OutcomeOfPut turns their replies into an outcome.
 */
#include "archive_upload.h"

#include "common/hresult.h"
#include "common/unique_handle.h"
#include "digest.h"
#include "text.h"

namespace vxfleet {

namespace {

// A created object answers 200; an existing one under If-None-Match: * 412.
HRESULT OutcomeOfPut(HRESULT result, const vxs3::S3Response& response, const std::string& key, StoreOutcome* outcome,
                     std::string* error) {
  if (SUCCEEDED(result) && response.Ok()) return *outcome = StoreOutcome::Stored, S_OK;
  if (SUCCEEDED(result) && response.status == 412) return *outcome = StoreOutcome::AlreadyThere, S_OK;
  *error = "PUT " + key + ": " + response.Describe();
  // When the call itself succeeded, the refusal lies in the HTTP status and no HRESULT describes
  // it, hence E_FAIL.
  return FAILED(result) ? result : E_FAIL;
}

}  // namespace

HRESULT StoreArchive(vxs3::CS3Client& client, const WString& archivePath, const std::string& archiveName, bool repair,
                     StoreOutcome* outcome, ULONGLONG* archiveSize, std::string* error) {
  const std::string key = ArchiveKey(archiveName);
  // Sharing reads only keeps other writers out on Windows while the handle is open, so the digest,
  // the size and the uploaded bytes describe the same content.
  Orvane::UniqueHandle file(CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    HRESULT result = Orvane::HResultFromLastError();
    *error = "cannot open the archive " + vxcli::ToUtf8(archivePath) + " (" + Orvane::HResultHex(result) + ")";
    return result;
  }
  Md5Bytes md5{};
  HRESULT result = DigestFile(file.Get(), &md5, archiveSize);
  if (FAILED(result)) return *error = "cannot read the archive " + vxcli::ToUtf8(archivePath), result;

  // A refused PUT would still send the whole body: ask first.
  vxs3::S3Response response;
  result = client.Head(key, &response);
  if (SUCCEEDED(result) && response.Ok()) {
    const std::string localMd5 = vxcli::HexBytes(md5.data(), md5.size());
    bool identical = response.hasContentLength && response.contentLength == *archiveSize && response.etag == localMd5;
    ULONGLONG stored = response.contentLength;
    // The smaller size is taken from the larger because both are unsigned and a negative
    // difference would wrap. For a local file of 10000 bytes, stored sizes from 5904 to 14096 fit.
    bool sizeFits = response.hasContentLength && (stored > *archiveSize ? stored - *archiveSize : *archiveSize - stored) <=
                                                     kArchiveSizeSlack;
    if (identical || sizeFits) return *outcome = StoreOutcome::AlreadyThere, S_OK;
    std::string damage = key + " in the bucket is damaged: " +
                         (response.hasContentLength ? std::to_string(stored) + " bytes" : std::string("no size")) +
                         ", where an archive of this content has about " + std::to_string(*archiveSize);
    if (!repair) return *error = damage + " (push --repair replaces it)", E_FAIL;
    if (response.etag.empty()) return *error = damage + ", and without an ETag it cannot be replaced safely", E_FAIL;
    result = client.ReplaceFile(key, file.Get(), *archiveSize, Base64Of(md5.data(), md5.size()), response.etag,
                                &response);
    if (SUCCEEDED(result) && response.Ok()) return *outcome = StoreOutcome::Repaired, S_OK;
    // Unlike the 412 of a first upload, this one is an error: the object is no longer the one HEAD
    // saw, and its new content has not been checked.
    if (SUCCEEDED(result) && response.status == 412)
      return *error = key + " changed while it was being repaired (push again to check it)", E_FAIL;
    *error = "PUT " + key + " (repair): " + response.Describe();
    return FAILED(result) ? result : E_FAIL;
  }
  // Only a 404 shows that the key is free; another refusal, such as 403, must not be taken for
  // absence.
  if (FAILED(result) || response.status != 404) {
    *error = "HEAD " + key + ": " + response.Describe();
    return FAILED(result) ? result : E_FAIL;
  }
  result = client.PutFile(key, file.Get(), *archiveSize, Base64Of(md5.data(), md5.size()), true, &response);
  return OutcomeOfPut(result, response, key, outcome, error);
}

HRESULT StoreManifest(vxs3::CS3Client& client, const Manifest& manifest, StoreOutcome* outcome, std::string* error) {
  const std::string key = ManifestKey(manifest.hostId, manifest.backupId);
  vxs3::S3Response response;
  // A manifest already under the key is left as it is, and its content is not compared with this
  // one.
  HRESULT result = client.PutBytes(key, ManifestToJson(manifest), "application/json", true, &response);
  return OutcomeOfPut(result, response, key, outcome, error);
}

}  // namespace vxfleet
