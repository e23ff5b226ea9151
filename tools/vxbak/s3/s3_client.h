// A client of one bucket over the S3 API, with libcurl: path-style requests
// (ENDPOINT/BUCKET/KEY) signed with AWS Signature V4 by libcurl itself.
//
// Every try of a request ends by the endpoint's timeoutSeconds plus its size at
// minBytesPerSecond (a download whose length is not known yet: the cap of its
// kind), however slowly the server trickles.
//
// Transient faults (no connection, a timeout, a 5xx answer) are retried with
// growing pauses up to S3ClientOptions::attempts times; every other answer is
// final. Each operation returns S_OK when the server answered (whatever the
// status, which the response holds) and E_FAIL when it never answered or kept
// answering 5xx; the response's Describe() says which. One client serves one
// thread at a time and keeps its connection open between requests.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace vxs3 {

// The most bytes an answer of each kind may have; a longer one fails the
// request (a hostile or broken server cannot make us hold more).
inline constexpr ULONGLONG kMaxListingPageBytes = 8ull << 20;  // 1,000 keys of up to 1 KiB, with their XML
inline constexpr ULONGLONG kMaxManifestBytes = 1ull << 20;     // a manifest is about 500 bytes
inline constexpr ULONGLONG kMaxHostIndexBytes = 64ull << 20;  // 65,535 backups of up to 1 KiB each
inline constexpr ULONGLONG kMaxErrorBytes = 64ull << 10;       // an S3 error document
inline constexpr ULONGLONG kMaxArchiveBytes = 128ull << 20;    // the module takes no file above 100 MiB

// Where the bucket is and who asks. The secret key is held only in memory
// and never shown.
struct S3Endpoint {
  std::string endpoint;  // "http[s]://host[:port]", no trailing slash
  std::string bucket;
  std::string region;
  std::string accessKey;
  std::string secretKey;
  std::string caFile;  // the certificate authorities to trust; empty: the system's
  long timeoutSeconds = 30;  // the fixed part of every try's deadline
  unsigned long long minBytesPerSecond = 64 * 1024;
};

struct S3ClientOptions {
  int attempts = 5;          // tries in all, the first included
  DWORD firstPauseMs = 250;  // doubled after every failed try
  DWORD maxPauseMs = 4000;
  long connectTimeoutSeconds = 10;
  long stallSeconds = 30;  // a transfer that moves no byte for this long fails
  int listPageSize = 1000;  // keys per LIST answer
};

struct S3Response {
  long status = 0;             // HTTP status of the last answer; 0 when none came
  std::string errorCode;       // the <Code> of an S3 error answer ("NoSuchBucket")
  std::string transportError;  // libcurl's account when no answer came
  std::string refusal;         // why an answer was refused (too large, a listing that does not end)
  int tries = 0;
  bool gatewayFailing = false;  // no answer or 5xx, every try
  std::string etag;             // of a HEAD or PUT answer, without quotes
  ULONGLONG contentLength = 0;  // of a HEAD answer
  bool hasContentLength = false;

  bool Ok() const { return status >= 200 && status < 300; }
  // One line for a person: "HTTP 403 AccessDenied (check AWS_ACCESS_KEY_ID
  // and AWS_SECRET_ACCESS_KEY)", "no answer from the endpoint after 5 tries:
  // Couldn't connect to server". Never holds a credential.
  std::string Describe() const;
};

struct S3Object {
  std::string key;
  ULONGLONG size = 0;
};

class CS3Client {
 public:
  CS3Client(const S3Endpoint& settings, const S3ClientOptions& options = S3ClientOptions());
  ~CS3Client();
  CS3Client(const CS3Client&) = delete;
  CS3Client& operator=(const CS3Client&) = delete;

  // E_OUTOFMEMORY when libcurl could not make its handle.
  HRESULT Ready() const { return curl_ != nullptr ? S_OK : E_OUTOFMEMORY; }

  HRESULT Head(const std::string& key, S3Response* response);
  // PUTs the whole file behind `file` (read from its start; `size` bytes).
  // contentMd5: the base64 MD5 of the bytes, which the server checks.
  // createOnly: If-None-Match: *, so an existing object answers 412.
  HRESULT PutFile(const std::string& key, HANDLE file, ULONGLONG size, const std::string& contentMd5, bool createOnly,
                  S3Response* response);
  HRESULT PutBytes(const std::string& key, const std::string& body, const std::string& contentType, bool createOnly,
                   S3Response* response);
  // PUTs the bytes in place of the object whose ETag is `etag` (If-Match):
  // 412 when the object changed since it was seen.
  HRESULT ReplaceBytes(const std::string& key, const std::string& body, const std::string& contentType,
                       const std::string& etag, S3Response* response);
  // PUTs the file in place of the object whose ETag is `etag` (If-Match):
  // 412 when the object changed since it was seen.
  HRESULT ReplaceFile(const std::string& key, HANDLE file, ULONGLONG size, const std::string& contentMd5,
                      const std::string& etag, S3Response* response);
  // Writes the object's bytes to `file` (truncated to what this call wrote
  // on every try). maxBytes: a larger object fails with E_FAIL.
  HRESULT GetToFile(const std::string& key, HANDLE file, ULONGLONG maxBytes, S3Response* response);
  HRESULT GetBytes(const std::string& key, ULONGLONG maxBytes, std::string* body, S3Response* response);
  // Every object whose key starts with `prefix`, in key order. A listing
  // that does not end (a continuation token repeated or missing, a page that
  // adds no key past the last one) fails with E_FAIL and a refusal.
  HRESULT List(const std::string& prefix, std::vector<S3Object>* objects, S3Response* response);
  // The key prefixes one level below `prefix`, cut after the next "/"
  // ("hosts/" gives "hosts/<id>/" once per host, 1,000 a page), in order,
  // with the same guards against a listing that does not end. Objects right
  // under `prefix` (no "/" after it) go to `objects` when it is not null.
  HRESULT ListFolders(const std::string& prefix, std::vector<std::string>* folders, std::vector<S3Object>* objects,
                      S3Response* response);

  // Whether the last request ended without an answer or with 5xx on every try.
  bool GatewayFailing() const { return gatewayFailing_; }

  // The URL a key is requested at (for the tests).
  std::string UrlOf(const std::string& key) const;

 private:
  struct Request;
  HRESULT Perform(Request& request, S3Response* response);
  HRESULT PerformOnce(Request& request, S3Response* response, bool* transient);
  HRESULT Put(const std::string& key, HANDLE file, ULONGLONG size, const std::string& contentMd5,
              const std::string& condition, S3Response* response);
  HRESULT PutText(const std::string& key, const std::string& body, const std::string& contentType,
                  const std::string& condition, S3Response* response);
  HRESULT ListPages(const std::string& prefix, bool byFolder, std::vector<S3Object>* objects,
                    std::vector<std::string>* folders, S3Response* response);

  S3Endpoint settings_;
  S3ClientOptions options_;
  void* curl_;  // CURL*
  bool gatewayFailing_ = false;
};

// Requests sent by every client of the process, each try counted (for the
// tests and the benchmark).
unsigned long long RequestsSent();

// Makes libcurl ready for the process; call once before any thread starts.
HRESULT InitializeS3();

// Ends every request in flight soon (within a second) and fails the ones
// that follow, without retries: the process was asked to stop. Safe to call
// from any thread.
void CancelS3Requests();
bool S3RequestsCancelled();

}  // namespace vxs3
