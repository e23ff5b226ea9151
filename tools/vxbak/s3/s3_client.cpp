#include "s3_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>

#include "printable_text.h"
#include "xml_text.h"

namespace vxs3 {

namespace {

constexpr char kUnsignedPayload[] = "x-amz-content-sha256: UNSIGNED-PAYLOAD";
// Bodies up to this size go with the request at once: asking the server
// first (Expect: 100-continue) costs a round trip, worth it only for a body
// that a refusal (a 412 for an archive already stored) saves sending.
constexpr ULONGLONG kExpectContinueFrom = 1ull << 20;

std::atomic<bool> g_cancelled{false};
std::atomic<unsigned long long> g_requests{0};

std::string KiB(ULONGLONG bytes) { return std::to_string(bytes >> 10) + " KiB"; }

// Percent-encodes everything but the unreserved characters, as request
// signing expects query values to be written.
std::string UriEncode(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kDigits[c >> 4];
      encoded += kDigits[c & 0x0F];
    }
  }
  return encoded;
}

// Keys are encoded segment by segment: the slashes stay path separators.
std::string KeyPath(const std::string& key) {
  std::string path;
  size_t start = 0;
  for (;;) {
    size_t slash = key.find('/', start);
    path += UriEncode(key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    path += '/';
    start = slash + 1;
  }
  return path;
}

// libcurl's own failures that trying again cannot mend.
bool IsPermanent(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_LOGIN_DENIED:
    case CURLE_OUT_OF_MEMORY:
      return true;
    default:
      return false;
  }
}

bool EqualsIgnoringCase(const char* a, size_t length, const char* b) {
  for (size_t i = 0; i < length; ++i) {
    if (b[i] == 0) return false;
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return b[length] == 0;
}

}  // namespace

// One request with its body source and its answer sink; reset before each try.
struct CS3Client::Request {
  enum class Method { Head, Get, Put } method = Method::Get;
  std::string url;
  std::vector<std::string> headers;
  // Body of a PUT: the file behind uploadFile (uploadSize bytes), or uploadBytes.
  HANDLE uploadFile = INVALID_HANDLE_VALUE;
  ULONGLONG uploadSize = 0;
  const std::string* uploadBytes = nullptr;
  ULONGLONG uploadOffset = 0;
  // Answer of a GET: into downloadFile (at most maxBytes), or into body.
  HANDLE downloadFile = INVALID_HANDLE_VALUE;
  ULONGLONG maxBytes = kMaxErrorBytes;  // the body of a success that is no object (a PUT's) is as small
  ULONGLONG downloaded = 0;
  bool sinkFailed = false;
  std::string refusal;  // set when the answer broke a limit; the request then fails
  std::string body;
  std::string errorBody;
  std::string etag;
  CURL* curl = nullptr;
  // The try's deadline, from its start and the options.
  ULONGLONG startedMs = 0;
  long deadlineSeconds = 30;
  ULONGLONG minBytesPerSecond = 1;
  bool timedOut = false;

  bool Rewind() {
    uploadOffset = 0;
    downloaded = 0;
    sinkFailed = false;
    refusal.clear();
    timedOut = false;
    body.clear();
    errorBody.clear();
    etag.clear();
    LARGE_INTEGER start{};
    if (uploadFile != INVALID_HANDLE_VALUE && !SetFilePointerEx(uploadFile, start, nullptr, FILE_BEGIN)) return false;
    if (downloadFile != INVALID_HANDLE_VALUE &&
        (!SetFilePointerEx(downloadFile, start, nullptr, FILE_BEGIN) || !SetEndOfFile(downloadFile)))
      return false;
    return true;
  }

  long Status() const {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  static size_t Read(char* buffer, size_t size, size_t count, void* context) {
    auto* request = static_cast<Request*>(context);
    size_t wanted = size * count;
    if (request->uploadBytes != nullptr) {
      size_t left = request->uploadBytes->size() - static_cast<size_t>(request->uploadOffset);
      size_t n = std::min(wanted, left);
      std::copy_n(request->uploadBytes->data() + request->uploadOffset, n, buffer);
      request->uploadOffset += n;
      return n;
    }
    ULONGLONG left = request->uploadSize - request->uploadOffset;
    DWORD n = static_cast<DWORD>(std::min<ULONGLONG>(wanted, left));
    if (n == 0) return 0;
    DWORD read = 0;
    // A file that shrank under us would send a short body: fail instead.
    if (!ReadFile(request->uploadFile, buffer, n, &read, nullptr) || read == 0) return CURL_READFUNC_ABORT;
    request->uploadOffset += read;
    return read;
  }

  // libcurl asks to start the body again (after an authentication round).
  static int Seek(void* context, curl_off_t offset, int origin) {
    auto* request = static_cast<Request*>(context);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    request->uploadOffset = static_cast<ULONGLONG>(offset);
    if (request->uploadFile != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER position;
      position.QuadPart = offset;
      if (!SetFilePointerEx(request->uploadFile, position, nullptr, FILE_BEGIN)) return CURL_SEEKFUNC_FAIL;
    }
    return CURL_SEEKFUNC_OK;
  }

  static size_t Write(char* data, size_t size, size_t count, void* context) {
    auto* request = static_cast<Request*>(context);
    size_t length = size * count;
    // An error answer's body is the server's account, never the object.
    if (request->Status() >= 300) {
      if (request->errorBody.size() + length > kMaxErrorBytes) {
        request->refusal = "the server's error answer is larger than " + KiB(kMaxErrorBytes);
        return 0;
      }
      request->errorBody.append(data, length);
      return length;
    }
    if (request->downloaded + length > request->maxBytes) {
      request->refusal = "the answer is larger than the " + KiB(request->maxBytes) + " it may have";
      return 0;
    }
    request->downloaded += length;
    if (request->downloadFile == INVALID_HANDLE_VALUE) {
      request->body.append(data, length);
      return length;
    }
    DWORD written = 0;
    if (!WriteFile(request->downloadFile, data, static_cast<DWORD>(length), &written, nullptr) || written != length)
      return request->sinkFailed = true, 0;
    return length;
  }

  // Called at least once a second while the try runs: ends it at its
  // deadline (its size at the minimum rate, past the fixed part) or when the
  // process is stopping.
  static int Progress(void* context, curl_off_t downloadTotal, curl_off_t, curl_off_t uploadTotal, curl_off_t) {
    auto* request = static_cast<Request*>(context);
    if (g_cancelled.load()) return 1;
    ULONGLONG expected = static_cast<ULONGLONG>(std::max<curl_off_t>(uploadTotal, 0));
    if (request->method == Method::Get)
      expected = downloadTotal > 0 ? std::min(static_cast<ULONGLONG>(downloadTotal), request->maxBytes)
                                   : request->maxBytes;
    ULONGLONG allowedMs = static_cast<ULONGLONG>(request->deadlineSeconds) * 1000 +
                          expected * 1000 / std::max<ULONGLONG>(request->minBytesPerSecond, 1);
    if (GetTickCount64() - request->startedMs <= allowedMs) return 0;
    request->timedOut = true;
    return 1;
  }

  static size_t Header(char* data, size_t size, size_t count, void* context) {
    auto* request = static_cast<Request*>(context);
    size_t length = size * count;
    const char* colon = static_cast<const char*>(memchr(data, ':', length));
    if (colon != nullptr && EqualsIgnoringCase(data, static_cast<size_t>(colon - data), "etag")) {
      std::string value(colon + 1, static_cast<size_t>(data + length - (colon + 1)));
      value.erase(std::remove_if(value.begin(), value.end(),
                                 [](char c) { return c == '"' || c == ' ' || c == '\r' || c == '\n'; }),
                  value.end());
      request->etag = value;
    }
    return length;
  }
};

std::string S3Response::Describe() const {
  if (!refusal.empty()) return "the answer was refused: " + refusal;
  if (status == 0) {
    return "no answer from the endpoint after " + std::to_string(tries) + (tries == 1 ? " try" : " tries") +
           (transportError.empty() ? "" : ": " + Printable(transportError));
  }
  std::string text = "HTTP " + std::to_string(status);
  // The code is the server's text: shown only in a form that cannot steer
  // the terminal.
  if (!errorCode.empty()) text += " " + Printable(errorCode, 64);
  if (status >= 500) text += " after " + std::to_string(tries) + (tries == 1 ? " try" : " tries");
  if (status == 403) text += " (check AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY)";
  if (errorCode == "NoSuchBucket") text += " (check the bucket)";
  return text;
}

HRESULT InitializeS3() { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK ? S_OK : E_FAIL; }

void CancelS3Requests() { g_cancelled.store(true); }
bool S3RequestsCancelled() { return g_cancelled.load(); }

CS3Client::CS3Client(const S3Endpoint& settings, const S3ClientOptions& options)
    : settings_(settings), options_(options), curl_(curl_easy_init()) {}

CS3Client::~CS3Client() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

std::string CS3Client::UrlOf(const std::string& key) const {
  return settings_.endpoint + "/" + settings_.bucket + "/" + KeyPath(key);
}

HRESULT CS3Client::PerformOnce(Request& request, S3Response* response, bool* transient) {
  CURL* curl = static_cast<CURL*>(curl_);
  request.curl = curl;
  *transient = false;
  ++g_requests;
  if (!request.Rewind()) return response->transportError = "the local file cannot be rewound", E_FAIL;

  // Reset keeps the open connection while dropping the last request's options.
  curl_easy_reset(curl);
  std::string sigv4 = "aws:amz:" + settings_.region + ":s3";
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // The path goes as written: libcurl would otherwise resolve "." and ".."
  // segments, and a key could name an object outside the bucket.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
  // Verification of the server's certificate stays on (libcurl's default);
  // a private authority is added, never the check taken away.
  if (!settings_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, settings_.accessKey.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, settings_.secretKey.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options_.stallSeconds);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  request.startedMs = GetTickCount64();
  request.deadlineSeconds = settings_.timeoutSeconds;
  request.minBytesPerSecond = settings_.minBytesPerSecond;
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Request::Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Request::Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Request::Header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &request);
  switch (request.method) {
    case Request::Method::Head:
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      break;
    case Request::Method::Get:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      break;
    case Request::Method::Put: {
      curl_off_t size =
          static_cast<curl_off_t>(request.uploadBytes != nullptr ? request.uploadBytes->size() : request.uploadSize);
      if (request.uploadBytes != nullptr && static_cast<ULONGLONG>(size) < kExpectContinueFrom) {
        // A small body goes in the same write as the request, without
        // Expect: 100-continue and its wait for the server's go-ahead.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, size);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.uploadBytes->data());
        break;
      }
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      // Fewer, larger reads of the archive and writes to the socket than the
      // default 64 KiB: some 5 % faster for large archives on a fast link.
      curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 1048576L);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, size);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Request::Read);
      curl_easy_setopt(curl, CURLOPT_READDATA, &request);
      curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &Request::Seek);
      curl_easy_setopt(curl, CURLOPT_SEEKDATA, &request);
      break;
    }
  }
  curl_slist* headers = curl_slist_append(nullptr, kUnsignedPayload);
  for (const std::string& header : request.headers) {
    if (headers != nullptr) headers = curl_slist_append(headers, header.c_str());
  }
  if (headers == nullptr) return E_OUTOFMEMORY;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  ++response->tries;
  if (code != CURLE_OK) {
    response->status = 0;
    response->transportError = errorText[0] != 0 ? errorText : curl_easy_strerror(code);
    if (request.sinkFailed) response->transportError = "the answer could not be written to the disk";
    if (!request.refusal.empty()) {
      response->status = request.Status();
      response->refusal = request.refusal;
      return E_FAIL;
    }
    if (g_cancelled.load()) return response->transportError = "interrupted", E_FAIL;
    if (request.timedOut)
      response->transportError = "the request did not end within its deadline (" +
                                 std::to_string(settings_.timeoutSeconds) + " s and " +
                                 KiB(settings_.minBytesPerSecond) + "/s)";
    // A try that ran out of time may go through on the next one.
    *transient = request.timedOut || !IsPermanent(code);
    response->gatewayFailing = *transient;
    return E_FAIL;
  }
  response->status = request.Status();
  response->transportError.clear();
  response->errorCode = response->Ok() ? std::string() : FirstTagText(request.errorBody, "Code");
  response->etag = request.etag;
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    response->contentLength = static_cast<ULONGLONG>(length);
    response->hasContentLength = true;
  }
  response->gatewayFailing = false;
  if (response->status >= 500) return *transient = true, response->gatewayFailing = true, E_FAIL;
  return S_OK;
}

HRESULT CS3Client::Perform(Request& request, S3Response* response) {
  if (curl_ == nullptr) return E_OUTOFMEMORY;
  *response = S3Response();
  std::minstd_rand jitter(static_cast<unsigned>(GetTickCount()) ^ static_cast<unsigned>(GetCurrentThreadId()));
  DWORD pause = options_.firstPauseMs;
  for (int attempt = 1;; ++attempt) {
    bool transient = false;
    HRESULT result = PerformOnce(request, response, &transient);
    gatewayFailing_ = response->gatewayFailing;
    if (SUCCEEDED(result) || !transient || attempt >= options_.attempts || g_cancelled.load()) return result;
    // Spread the retries of many workers so that they do not come back at once.
    DWORD wait = pause + static_cast<DWORD>(jitter() % (pause / 2 + 1));
    for (DWORD slept = 0; slept < wait && !g_cancelled.load(); slept += 100) Sleep(std::min<DWORD>(100, wait - slept));
    pause = std::min(pause * 2, options_.maxPauseMs);
  }
}

HRESULT CS3Client::Head(const std::string& key, S3Response* response) {
  Request request;
  request.method = Request::Method::Head;
  request.url = UrlOf(key);
  return Perform(request, response);
}

HRESULT CS3Client::Put(const std::string& key, HANDLE file, ULONGLONG size, const std::string& contentMd5,
                       const std::string& condition, S3Response* response) {
  Request request;
  request.method = Request::Method::Put;
  request.url = UrlOf(key);
  request.uploadFile = file;
  request.uploadSize = size;
  request.headers = {"Content-Type: application/octet-stream", "Content-MD5: " + contentMd5};
  if (!condition.empty()) request.headers.push_back(condition);
  return Perform(request, response);
}

HRESULT CS3Client::PutFile(const std::string& key, HANDLE file, ULONGLONG size, const std::string& contentMd5,
                           bool createOnly, S3Response* response) {
  return Put(key, file, size, contentMd5, createOnly ? "If-None-Match: *" : "", response);
}

HRESULT CS3Client::ReplaceFile(const std::string& key, HANDLE file, ULONGLONG size, const std::string& contentMd5,
                               const std::string& etag, S3Response* response) {
  if (etag.empty() || etag.find_first_of("\"\r\n") != std::string::npos) return E_INVALIDARG;
  // Without quotes: the Ceph gateway compares the header with its ETag as
  // written and answers 412 to the quoted form; S3 takes either.
  return Put(key, file, size, contentMd5, "If-Match: " + etag, response);
}

HRESULT CS3Client::PutText(const std::string& key, const std::string& body, const std::string& contentType,
                           const std::string& condition, S3Response* response) {
  Request request;
  request.method = Request::Method::Put;
  request.url = UrlOf(key);
  request.uploadBytes = &body;
  request.headers = {"Content-Type: " + contentType};
  if (!condition.empty()) request.headers.push_back(condition);
  return Perform(request, response);
}

HRESULT CS3Client::PutBytes(const std::string& key, const std::string& body, const std::string& contentType,
                            bool createOnly, S3Response* response) {
  return PutText(key, body, contentType, createOnly ? "If-None-Match: *" : "", response);
}

HRESULT CS3Client::ReplaceBytes(const std::string& key, const std::string& body, const std::string& contentType,
                                const std::string& etag, S3Response* response) {
  if (etag.empty() || etag.find_first_of("\"\r\n") != std::string::npos) return E_INVALIDARG;
  return PutText(key, body, contentType, "If-Match: " + etag, response);
}

HRESULT CS3Client::GetToFile(const std::string& key, HANDLE file, ULONGLONG maxBytes, S3Response* response) {
  Request request;
  request.method = Request::Method::Get;
  request.url = UrlOf(key);
  request.downloadFile = file;
  request.maxBytes = maxBytes;
  return Perform(request, response);
}

HRESULT CS3Client::GetBytes(const std::string& key, ULONGLONG maxBytes, std::string* body, S3Response* response) {
  Request request;
  request.method = Request::Method::Get;
  request.url = UrlOf(key);
  request.maxBytes = maxBytes;
  HRESULT result = Perform(request, response);
  if (SUCCEEDED(result)) *body = std::move(request.body);
  return result;
}

HRESULT CS3Client::List(const std::string& prefix, std::vector<S3Object>* objects, S3Response* response) {
  return ListPages(prefix, false, objects, nullptr, response);
}

HRESULT CS3Client::ListFolders(const std::string& prefix, std::vector<std::string>* folders,
                               std::vector<S3Object>* objects, S3Response* response) {
  std::vector<S3Object> direct;
  HRESULT result = ListPages(prefix, true, &direct, folders, response);
  if (objects != nullptr) *objects = std::move(direct);
  return result;
}

HRESULT CS3Client::ListPages(const std::string& prefix, bool byFolder, std::vector<S3Object>* objects,
                             std::vector<std::string>* folders, S3Response* response) {
  objects->clear();
  if (folders != nullptr) folders->clear();
  std::string token;
  std::set<std::string> tokensSeen;
  for (;;) {
    // Query parameters in name order, encoded: the form that is signed.
    Request request;
    request.method = Request::Method::Get;
    request.maxBytes = kMaxListingPageBytes;
    request.url = settings_.endpoint + "/" + settings_.bucket + "?";
    if (!token.empty()) request.url += "continuation-token=" + UriEncode(token) + "&";
    if (byFolder) request.url += "delimiter=%2F&";
    request.url += "list-type=2&max-keys=" + std::to_string(options_.listPageSize) + "&prefix=" + UriEncode(prefix);
    HRESULT result = Perform(request, response);
    if (FAILED(result) || !response->Ok()) return result;
    // Keys come in order; a page whose keys are all behind the last one
    // adds nothing and would page forever.
    size_t added = 0;
    for (const std::string& contents : TagTexts(request.body, "Contents")) {
      S3Object object;
      object.key = FirstTagText(contents, "Key");
      object.size = std::strtoull(FirstTagText(contents, "Size").c_str(), nullptr, 10);
      if (!objects->empty() && object.key <= objects->back().key) continue;
      objects->push_back(std::move(object));
      ++added;
    }
    if (folders != nullptr) {
      for (const std::string& common : TagTexts(request.body, "CommonPrefixes")) {
        std::string folder = FirstTagText(common, "Prefix");
        if (folder.empty() || (!folders->empty() && folder <= folders->back())) continue;
        folders->push_back(std::move(folder));
        ++added;
      }
    }
    if (FirstTagText(request.body, "IsTruncated") != "true") return S_OK;
    token = FirstTagText(request.body, "NextContinuationToken");
    if (token.empty()) return response->refusal = "the listing was cut without a continuation token", E_FAIL;
    if (!tokensSeen.insert(token).second)
      return response->refusal = "the listing repeats a continuation token: it would never end", E_FAIL;
    if (added == 0) return response->refusal = "a page of the listing adds no key: it would never end", E_FAIL;
  }
}

unsigned long long RequestsSent() { return g_requests.load(); }

}  // namespace vxs3
