/*
 * Turns HTTP requests under /api into the command line's operations and their results into JSON
 * answers. Serve holds one lock for the whole request, drops kept state that the request may make
 * stale, and picks a handler by path and method. Handlers that run a command set up an
 * ErrorCapture first, then answer with the command's document or, through AnswerFailure, with the
 * captured message and code. The list of backups keeps its last walk, an open store and known file
 * sizes between requests; the fleet handlers catch what their command prints and read their answer
 * from that text.
 */
#include "console/api.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <vector>

#include "archive_receiver.h"
#include "backups.h"
#include "commands/documents.h"
#include "common/unique_handle.h"
#include "console.h"
#include "console/answers.h"
#include "console/file_sizes.h"
#include "digest.h"
#include "fleet_commands.h"
#include "host_path.h"
#include "messages.h"
#include "settings.h"
#include "text.h"
#include "time_text.h"

namespace vxconsole {

using namespace vxcli;

namespace {

constexpr size_t kDefaultLimit = 100;
// ListPage refuses a larger page, which also bounds the number of records it may have to read for
// the page's sizes.
constexpr size_t kMaxLimit = 10000;
constexpr int kChartDays = 30;
// One day in the 100-nanosecond ticks of a FILETIME: 864,000,000,000.
constexpr ULONGLONG kDay = 24ULL * 60 * 60 * 10000000ULL;

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes of UTF-8 text can be where char is signed. It works byte by byte, so letters of several
// bytes are not folded as letters.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Takes the first character to be the leading slash and starts after it: "/api/backups/7" gives
// "api", "backups" and "7". A trailing slash adds an empty part, so "/api/stats/" has three parts
// and matches no endpoint.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The id as the command line takes it: a positive whole number.
bool ParseId(const std::string& text, LONGLONG& id) {
  // Nineteen digits reach at most 9,999,999,999,999,999,999, which fits in 64 unsigned bits, so
  // the loop cannot wrap. The comparison with LLONG_MAX afterwards is still needed, as that limit
  // is lower.
  if (text.empty() || text.size() > 19) return false;
  ULONGLONG value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<ULONGLONG>(c - '0');
  }
  if (value == 0 || value > static_cast<ULONGLONG>(LLONG_MAX)) return false;
  id = static_cast<LONGLONG>(value);
  return true;
}

// Nine digits at most keep the value under 1,000,000,000, which fits even a 32-bit size_t. Zero is
// accepted, and `count` stays untouched on failure.
bool ParseCount(const std::string& text, size_t& count) {
  if (text.empty() || text.size() > 9) return false;
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  count = value;
  return true;
}

// A folder typed into the page names a place on its own: the console's
// working folder means nothing to the person at the page.
bool IsAbsolutePath(const std::string& path) {
  // "/data", "\\server\share" and "C:\data" pass. "C:data" does not, because Windows resolves it
  // against the current folder of that drive.
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         (path[2] == '\\' || path[2] == '/');
}

bool EnvironmentSet(LPCWSTR name) {
  // The value itself is not needed, so two characters are enough: a longer value makes the call
  // return the size it needs, which is also above 0. An unset or empty variable returns 0 and
  // counts as not set.
  WCHAR buffer[2];
  return GetEnvironmentVariableW(name, buffer, 2) > 0;
}

bool FleetConfigured() { return EnvironmentSet(TEXT("VXBAK_S3_ENDPOINT")) && EnvironmentSet(TEXT("VXBAK_S3_BUCKET")); }

// A failed command's answer: its first message and code; usage errors are
// the request's fault (400), a target that exists asks for "overwrite" (409).
void AnswerFailure(HttpResponse& response, int exitCode, const ErrorCapture& capture) {
  int status = exitCode == kExitUsage ? 400 : 500;
  // The captured code outranks the exit code, so an existing target gives 409 whichever status was
  // chosen above.
  if (capture.Code() == HexCode(VXBAK_E_TARGET_EXISTS)) status = 409;
  AnswerError(response, status, capture.Any() ? capture.Message() : std::string("the operation failed"),
              capture.Code());
}

// The request's body as a JSON object; an empty body is an empty object.
bool ParseBody(const HttpRequest& request, nlohmann::json& body, HttpResponse& response) {
  if (request.body.empty()) {
    body = nlohmann::json::object();
    return true;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value instead of being
  // thrown. Valid JSON such as [1] or 3 is refused too, since the handlers look members up by
  // name.
  body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    AnswerError(response, 400, "the request's body must be a JSON object", "");
    return false;
  }
  return true;
}

// A member that is absent, null or a string; false after a 400 otherwise.
bool TextMember(const nlohmann::json& body, const char* key, std::string& value, HttpResponse& response) {
  // An absent or null member leaves `value` alone, so the default the caller put there stands.
  auto found = body.find(key);
  if (found == body.end() || found->is_null()) return true;
  if (!found->is_string()) {
    AnswerError(response, 400, std::string("\"") + key + "\" must be a string or null", "");
    return false;
  }
  value = found->get<std::string>();
  // The system's names end at a NUL: what followed it would be dropped
  // without a word.
  if (value.find('\0') != std::string::npos) {
    AnswerError(response, 400, std::string("\"") + key + "\" must not hold a NUL character", "");
    return false;
  }
  return true;
}

// Follows the same contract as TextMember. There is no conversion: 1 or "true" in quotes gives a
// 400.
bool FlagMember(const nlohmann::json& body, const char* key, bool& value, HttpResponse& response) {
  auto found = body.find(key);
  if (found == body.end() || found->is_null()) return true;
  if (!found->is_boolean()) {
    AnswerError(response, 400, std::string("\"") + key + "\" must be true or false", "");
    return false;
  }
  value = found->get<bool>();
  return true;
}

// Keeps the bytes of the archive that HandOverArchive hands over: the file
// is the module's only while the call lasts.
class ReadingReceiver final : public CStackReceiver {
 public:
  const std::string& Bytes() const { return bytes_; }

 private:
  // Copies the whole file into bytes_, which outlives the call. A failed read returns its error
  // and may leave part of the file in bytes_, so Bytes() is to be used only once the hand-over has
  // succeeded.
  HRESULT Receive(LPCWSTR path, const HandOverInfo*) override {
    Orvane::UniqueHandle file(
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return HRESULT_FROM_WIN32(GetLastError());
    bytes_.clear();
    std::vector<char> buffer(1 << 20);
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
      // A successful read of 0 bytes marks the end of the file.
      if (read == 0) return S_OK;
      bytes_.append(buffer.data(), read);
    }
  }

  std::string bytes_;
};

struct SortKey {
  std::string column = "id";
  bool descending = false;
};

// "-size" gives the column size, descending. A lone "-" leaves an empty column name and fails like
// an unknown one. Empty text keeps the default, id ascending. After a false return the key may
// already be altered and must not be used.
bool ParseSort(const std::string& text, SortKey& key) {
  if (text.empty()) return true;
  key.descending = text[0] == '-';
  key.column = key.descending ? text.substr(1) : text;
  for (const char* column : {"id", "backup_time", "threat", "level", "size", "path"}) {
    if (key.column == column) return true;
  }
  return false;
}

}  // namespace

// Goes by the path alone, whatever the method. It covers the endpoints that Serve takes by POST,
// so a new one of that kind has to be added in both places.
bool Api::Changes(const std::string& path) {
  if (path == "/api/check" || path == "/api/purge" || path == "/api/fleet/push" || path == "/api/fleet/fetch")
    return true;
  std::vector<std::string> parts = Split(path);
  return parts.size() == 4 && parts[0] == "api" && parts[1] == "backups" &&
         (parts[3] == "restore" || parts[3] == "remove");
}

// The lock is held until the answer is ready, so the handlers can use the kept list, store and
// sizes without locking. They must not take lock_ again: a std::mutex is not recursive. A long
// push or fetch makes other requests wait.
void Api::Serve(const HttpRequest& request, const std::string& requestToken, HttpResponse& response) {
  std::lock_guard<std::mutex> one(lock_);
  // Whatever changes the quarantine makes the next list a new walk.
  if (request.method != "GET") Forget();
  // The session's answer does not use the store.
  if (request.path != "/api/backups" && request.path != "/api/session") ForgetLister();
  std::vector<std::string> parts = Split(request.path);
  bool get = request.method == "GET";
  bool post = request.method == "POST";
  // Answers 405 for a path that exists, as opposed to the 404 for an unknown one. It returns void,
  // as the handlers do, so both can stand in one conditional expression.
  auto wrongMethod = [&response] { AnswerError(response, 405, "this endpoint does not take this method", ""); };
  if (parts.size() < 2 || parts[0] != "api") {
    AnswerError(response, 404, "there is no such endpoint", "");
    return;
  }
  const std::string& what = parts[1];
  // A two-part path that matches none of these names falls through to the 404 at the end.
  if (parts.size() == 2) {
    if (what == "session") return get ? Session(requestToken, response) : wrongMethod();
    if (what == "backups") return get ? ListPage(request, response) : wrongMethod();
    if (what == "check") return post ? Check(request, response) : wrongMethod();
    if (what == "purge") return post ? Purge(response) : wrongMethod();
    if (what == "stats") return get ? Stats(response) : wrongMethod();
    if (what == "fleet") return get ? FleetList(request, response) : wrongMethod();
  }
  if (parts.size() == 3 && what == "fleet" && parts[2] == "push") return post ? FleetPush(response) : wrongMethod();
  if (parts.size() == 3 && what == "fleet" && parts[2] == "fetch")
    return post ? FleetFetch(request, response) : wrongMethod();
  // The id is checked before the method and the action, so "/api/backups/abc/restore" gives a 400
  // even for a GET.
  if (what == "backups" && (parts.size() == 3 || parts.size() == 4)) {
    LONGLONG id = 0;
    if (!ParseId(parts[2], id)) {
      AnswerError(response, 400, "ID must be a positive whole number (not '" + parts[2] + "')", "");
      return;
    }
    if (parts.size() == 3) return get ? Show(id, request, response) : wrongMethod();
    if (parts[3] == "archive") return get ? Archive(id, response) : wrongMethod();
    if (parts[3] == "restore") return post ? Restore(id, request, response) : wrongMethod();
    if (parts[3] == "remove") return post ? Remove(id, response) : wrongMethod();
  }
  AnswerError(response, 404, "there is no such endpoint", "");
}

// Walks the index ahead of need, so that a list request soon afterwards can reuse the result. A
// failure goes unreported because `quiet` is not read; the next list opens and walks again and
// reports its own error.
void Api::Prepare() {
  std::lock_guard<std::mutex> one(lock_);
  ErrorCapture quiet;
  Store opened;
  if (!opened.Open(context_)) return;
  const std::vector<ListedBackup>* listed = nullptr;
  Walk(Lister(std::move(opened)), listed);
}

// The fleet member uses the same test as FleetThere, so the page can tell beforehand whether the
// fleet endpoints would answer 404.
void Api::Session(const std::string& requestToken, HttpResponse& response) {
  AnswerJson(response, 200,
             JsonValue::Object()
                 .Set("request_token", JsonValue::String(requestToken))
                 .Set("quarantine", JsonValue::String(HostPath(QuarantineFolder(false))))
                 .Set("fleet", JsonValue::Bool(FleetConfigured())));
}

// `backups` points at the kept list on every return, also after a failure, when its content must
// not be relied on. Within kReuse of the last good walk the list is reused and `store` is not
// touched.
HRESULT Api::Walk(const Store& store, const std::vector<ListedBackup>*& backups) {
  backups = &backups_;
  auto now = std::chrono::steady_clock::now();
  if (walked_ && now - *walked_ < kReuse) return S_OK;
  // Cleared before the new walk, so that a failed one cannot leave a time stamp that vouches for
  // an incomplete list. The stamp set on success was taken before the walk, so the walk's own
  // duration counts towards the list's age.
  walked_.reset();
  backups_.clear();
  HRESULT walk = ListBackups(store, backups_);
  if (SUCCEEDED(walk)) walked_ = now;
  // An index that failed is opened anew by the next request.
  if (FAILED(walk)) ForgetLister();
  return walk;
}

// Takes over `opened` only when no store is held or the held one sat unused for kKeepLister;
// otherwise the caller's object is left to its own end. Each call renews the time of use, so
// steady requests keep the same store. The reference holds until the lister is dropped.
const Store& Api::Lister(Store&& opened) {
  auto now = std::chrono::steady_clock::now();
  if (lister_ && now - listerUsed_ >= kKeepLister) lister_.reset();
  if (!lister_) lister_.emplace(std::move(opened));
  listerUsed_ = now;
  return *lister_;
}

// The handlers for a single backup call this first, so that an unknown id gives a 404; from the
// command itself it would come back through AnswerFailure as a 400 or 500. When it returns false
// the answer is already written.
bool Api::BackupThere(LONGLONG id, HttpResponse& response) {
  ErrorCapture capture;
  Store store;
  if (!store.Open(context_)) {
    AnswerFailure(response, kExitFailed, capture);
    return false;
  }
  BackupSummary summary = {};
  WString path;
  HRESULT result = LookUpSummary(store, id, summary, path);
  if (SUCCEEDED(result)) return true;
  // E_FAIL: no such row; anything else: the index could not be used.
  AnswerError(response, result == E_FAIL ? 404 : 500,
              "backup " + std::to_string(id) + ": " + Describe(Operation::Lookup, result), HexCode(result));
  return false;
}

// Works in stages: check the query, get the list, filter it, sort what is left, cut out the page.
// `total` counts the rows after the filter and before the cut, so the page can work out how many
// pages there are.
void Api::ListPage(const HttpRequest& request, HttpResponse& response) {
  // A missing parameter and an empty one look alike, and both take the default.
  auto query = [&request](const char* name) {
    auto found = request.query.find(name);
    return found == request.query.end() ? std::string() : found->second;
  };
  SortKey sort;
  if (!ParseSort(query("sort"), sort)) {
    AnswerError(response, 400, "sort takes id, backup_time, threat, level, size or path, with '-' for descending", "");
    return;
  }
  size_t offset = 0;
  size_t limit = kDefaultLimit;
  // A limit of 0 is refused, while an offset past the end is fine: it gives an empty page with the
  // true total.
  if ((!query("offset").empty() && !ParseCount(query("offset"), offset)) ||
      (!query("limit").empty() && (!ParseCount(query("limit"), limit) || limit == 0 || limit > kMaxLimit))) {
    AnswerError(response, 400, "offset and limit are whole numbers (limit 1 to " + std::to_string(kMaxLimit) + ")", "");
    return;
  }
  std::string filter = Lower(query("filter"));

  ErrorCapture capture;
  Store opened;
  if (!opened.Open(context_)) {
    ForgetLister();
    return AnswerFailure(response, kExitFailed, capture);
  }
  const Store& store = Lister(std::move(opened));
  const std::vector<ListedBackup>* listed = nullptr;
  // After a failed walk `store` must not be used again, since Walk has called ForgetLister. The
  // return below comes before any other use of it.
  HRESULT walk = Walk(store, listed);
  const std::vector<ListedBackup>& all = *listed;
  if (FAILED(walk)) {
    AnswerError(response, 500, "list: " + Describe(Operation::Lookup, walk), HexCode(walk));
    return;
  }

  // What the filter and the sort compare, once per backup.
  struct Row {
    // Points into the kept list. That holds because the request keeps the lock and does not walk
    // again before the rows are gone.
    const ListedBackup* backup;
    std::string archive;
    std::string path;    // lower case: the filter and the sort ignore case
    std::string threat;  // lower case
    std::optional<ULONGLONG> size;
  };
  std::vector<Row> rows;
  rows.reserve(all.size());
  for (const auto& backup : all) {
    Row row{&backup, ArchiveName(backup.summary.md5, backup.summary.crc32), Lower(HostPath(backup.path)),
            Lower(FieldText(backup.summary.trojan_name, 64)), std::nullopt};
    if (!filter.empty() && row.path.find(filter) == std::string::npos && row.threat.find(filter) == std::string::npos &&
        row.archive.find(filter) == std::string::npos)
      continue;
    rows.push_back(std::move(row));
  }

  // Looks sizes up on demand, so a page sorted by another column reads records for its own rows
  // and not for the whole list. Sizes are kept by archive name, which backups of the same content
  // share. A failed lookup is not kept and is tried again next time.
  auto sizeOf = [&](const Row& row) -> std::optional<ULONGLONG> {
    auto found = sizes_.find(row.archive);
    if (found != sizes_.end()) return found->second;
    BackupRecord record = {};
    WString path;
    if (FAILED(LookUpRecord(store, row.backup->id, record, path))) return std::nullopt;
    sizes_[row.archive] = FileSize(record);
    return FileSize(record);
  };

  // Whenever the chosen column ties, the comparison falls through to the id, which gives the rows
  // one definite order and keeps pages from overlapping between requests.
  auto before = [&](const Row& a, const Row& b) -> bool {
    const BackupSummary& x = a.backup->summary;
    const BackupSummary& y = b.backup->summary;
    if (sort.column == "backup_time" && FileTimeValue(x.backup_time) != FileTimeValue(y.backup_time))
      return FileTimeValue(x.backup_time) < FileTimeValue(y.backup_time);
    if (sort.column == "threat" && a.threat != b.threat) return a.threat < b.threat;
    if (sort.column == "level" && x.level != y.level) return x.level < y.level;
    if (sort.column == "path" && a.path != b.path) return a.path < b.path;
    // Unknown sizes (an unreadable record) come first.
    if (sort.column == "size" && a.size != b.size) return a.size < b.size;
    return a.backup->id < b.backup->id;
  };
  if (sort.column == "size") {
    // Each archive not yet known is read once, through one of its backups;
    // one whose record cannot be read stays unknown.
    std::map<std::string, LONGLONG> unknown;
    // emplace keeps the first backup met for an archive and ignores the rest, so ten backups of
    // one archive cost one read.
    for (const Row& row : rows) {
      if (sizes_.count(row.archive) == 0) unknown.emplace(row.archive, row.backup->id);
    }
    std::vector<LONGLONG> ids;
    for (const auto& entry : unknown) ids.push_back(entry.second);
    std::vector<std::optional<ULONGLONG>> read = ReadFileSizes(context_, ids);
    // `ids` was filled in the map's order, so walking the map again beside `read` pairs each size
    // with its archive. The map must not change between the two loops.
    size_t i = 0;
    for (const auto& entry : unknown) {
      if (read[i]) sizes_[entry.first] = *read[i];
      ++i;
    }
    for (Row& row : rows) {
      auto known = sizes_.find(row.archive);
      if (known != sizes_.end()) row.size = known->second;
    }
  }
  // For the id column the rows keep the order in which ListBackups gave them. Descending reverses
  // the finished order, ties included: ids 1 and 2 at level 2 and id 3 at level 3 come out as 3,
  // 2, 1.
  if (sort.column != "id") std::stable_sort(rows.begin(), rows.end(), before);
  if (sort.descending) std::reverse(rows.begin(), rows.end());

  JsonValue page = JsonValue::Array();
  // The sum cannot overflow: the offset has at most nine digits and the limit is at most 10000.
  for (size_t i = offset; i < rows.size() && i < offset + limit; ++i)
    page.Push(ListItemJson(*rows[i].backup, sizeOf(rows[i])));
  AnswerJson(response, 200,
             JsonValue::Object().Set("total", JsonValue::Unsigned(rows.size())).Set("backups", std::move(page)));
}

void Api::Show(LONGLONG id, const HttpRequest& request, HttpResponse& response) {
  if (!BackupThere(id, response)) return;
  auto hashes = request.query.find("hashes");
  // Hashes are asked for with "1" or "true" exactly; another value, such as "yes", counts as no.
  bool withHashes = hashes != request.query.end() && (hashes->second == "1" || hashes->second == "true");
  ErrorCapture capture;
  std::optional<JsonValue> document;
  int exitCode = ShowDocument(context_, id, withHashes, document);
  if (exitCode != kExitOk || !document) return AnswerFailure(response, exitCode, capture);
  AnswerJson(response, 200, *document);
}

void Api::Restore(LONGLONG id, const HttpRequest& request, HttpResponse& response) {
  nlohmann::json body;
  if (!ParseBody(request, body, response)) return;
  RestoreOptions options;
  options.ids = {id};
  options.json = true;
  // The first member of a wrong type has already written its 400, and the short circuit keeps a
  // later one from replacing it. The store has not been opened at this point.
  if (!TextMember(body, "to", options.folder, response) || !TextMember(body, "as", options.name, response) ||
      !FlagMember(body, "overwrite", options.overwrite, response))
    return;
  // An empty folder passes, because "to" is optional here, unlike in FleetFetch.
  if (!options.folder.empty() && !IsAbsolutePath(options.folder)) {
    AnswerError(response, 400, "--to " + options.folder + ": give the folder as a whole path, from the root", "");
    return;
  }
  if (!BackupThere(id, response)) return;
  ErrorCapture capture;
  std::optional<JsonValue> document;
  int exitCode = RestoreBackups(context_, options, document);
  if (exitCode != kExitOk || !document) return AnswerFailure(response, exitCode, capture);
  AnswerJson(response, 200, *document);
}

void Api::Remove(LONGLONG id, HttpResponse& response) {
  if (!BackupThere(id, response)) return;
  RemoveOptions options;
  options.ids = {id};
  options.json = true;
  ErrorCapture capture;
  std::optional<JsonValue> document;
  int exitCode = RemoveBackups(context_, options, document);
  if (exitCode != kExitOk || !document) return AnswerFailure(response, exitCode, capture);
  AnswerJson(response, 200, *document);
}

void Api::Archive(LONGLONG id, HttpResponse& response) {
  if (!BackupThere(id, response)) return;
  ErrorCapture capture;
  ReadingReceiver receiver;
  std::string name;
  int exitCode = HandOverBackupArchive(context_, id, receiver, name);
  // Leaving here keeps the partial bytes out of the answer; the binary content type and the file
  // name are set after success alone.
  if (exitCode != kExitOk) return AnswerFailure(response, exitCode, capture);
  response.status = 200;
  response.contentType = "application/octet-stream";
  response.body = receiver.Bytes();
  // The name is the archive's own: hexadecimal digits and ".zqb".
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
}

void Api::Check(const HttpRequest& request, HttpResponse& response) {
  nlohmann::json body;
  if (!ParseBody(request, body, response)) return;
  CheckOptions options;
  options.json = true;
  // An empty body leaves options.repair at its default.
  if (!FlagMember(body, "repair", options.repair, response)) return;
  ErrorCapture capture;
  std::optional<JsonValue> document;
  int exitCode = CheckQuarantine(context_, options, document);
  // Problems found are the check's result, not its failure.
  if (!document) return AnswerFailure(response, exitCode, capture);
  AnswerJson(response, 200, *document);
}

void Api::Purge(HttpResponse& response) {
  PurgeOptions options;
  options.json = true;
  ErrorCapture capture;
  std::optional<JsonValue> document;
  int exitCode = PurgeBackups(context_, options, document);
  if (exitCode != kExitOk || !document) return AnswerFailure(response, exitCode, capture);
  AnswerJson(response, 200, *document);
}

// Takes the same document as `vxbak stats --json` and adds per_day. The index is walked a second
// time for that, because the document holds totals and not the time of each backup.
void Api::Stats(HttpResponse& response) {
  ErrorCapture capture;
  std::optional<JsonValue> document;
  int exitCode = StatsDocument(context_, document);
  if (exitCode != kExitOk || !document) return AnswerFailure(response, exitCode, capture);
  // Added for the page's chart: backups made on each of the last 30 days
  // (UTC days, the oldest first).
  Store store;
  std::vector<ListedBackup> backups;
  if (!store.Open(context_) || FAILED(ListBackups(store, backups)))
    return AnswerFailure(response, kExitFailed, capture);
  FILETIME nowTime = {};
  GetSystemTimeAsFileTime(&nowTime);
  // Whole days since the FILETIME epoch, 1 January 1601 UTC. The integer division drops the time
  // of day, so two backups of one UTC day get the same number.
  ULONGLONG today = FileTimeValue(nowTime) / kDay;
  std::vector<size_t> counts(kChartDays, 0);
  for (const auto& backup : backups) {
    ULONGLONG day = FileTimeValue(backup.summary.backup_time) / kDay;
    // day <= today must be tested first: for a time in the future the unsigned difference would
    // wrap. Today lands in slot 29 and 29 days ago in slot 0; older backups are left out of the
    // chart.
    if (day <= today && today - day < static_cast<ULONGLONG>(kChartDays)) ++counts[kChartDays - 1 - (today - day)];
  }
  JsonValue days = JsonValue::Array();
  for (int i = 0; i < kChartDays; ++i) {
    // Turns slot i back into the start of its day: slot 0 is today minus 29, slot 29 is today.
    // Days without backups are sent with a 0, so the chart has no gaps.
    ULONGLONG start = (today - static_cast<ULONGLONG>(kChartDays - 1 - i)) * kDay;
    // FILETIME holds its low half first, so the 64-bit value is split in that order.
    FILETIME time = {static_cast<DWORD>(start & 0xFFFFFFFFu), static_cast<DWORD>(start >> 32)};
    days.Push(JsonValue::Object()
                  .Set("day", JsonValue::String(UtcIsoText(time).substr(0, 10)))
                  .Set("backups", JsonValue::Unsigned(counts[static_cast<size_t>(i)])));
  }
  document->Set("per_day", std::move(days));
  AnswerJson(response, 200, *document);
}

bool Api::FleetThere(HttpResponse& response) {
  if (FleetConfigured()) return true;
  AnswerError(response, 404,
              "no fleet bucket is set up: set VXBAK_S3_ENDPOINT and VXBAK_S3_BUCKET (and the keys), as for "
              "'vxbak push'",
              "");
  return false;
}

// The data of `remote list --json`, one entry per archive: the machines that
// hold it, its backups, first and last backup time, its threat names. The
// host filter is remote list's --host; the threat filter keeps the backups
// whose threat name contains it, ignoring case.
void Api::FleetList(const HttpRequest& request, HttpResponse& response) {
  if (!FleetThere(response)) return;
  auto query = [&request](const char* name) {
    auto found = request.query.find(name);
    return found == request.query.end() ? std::string() : found->second;
  };
  vxfleet::RemoteListOptions options;
  options.json = true;
  options.hostId = query("host");
  const std::string threat = Lower(query("threat"));
  ErrorCapture capture;
  int exitCode = kExitFailed;
  std::string printed;
  {
    // Catches what the command prints on this thread. The text is copied out inside the block
    // because Text() refers to a string that goes away with the capture.
    OutputCapture output;
    exitCode = vxfleet::RunRemoteList(options);
    printed = output.Text();
  }
  nlohmann::json manifests = nlohmann::json::parse(printed, nullptr, false);
  // The exit code is deliberately not tested yet: a readable array is shown even if the listing
  // failed in part. Without one there is nothing to show, and the captured error is the answer.
  if (printed.empty() || manifests.is_discarded() || !manifests.is_array())
    return AnswerFailure(response, exitCode, capture);

  struct Content {
    std::set<std::string> hosts;
    size_t backups = 0;
    std::set<std::string> threats;
    std::string first;  // ISO 8601 texts order as times
    std::string last;
  };
  std::map<std::string, Content> contents;
  for (const auto& manifest : manifests) {
    // A member that is missing or not a string reads as empty text, so one odd manifest does not
    // stop the list.
    auto text = [&manifest](const char* key) {
      auto found = manifest.find(key);
      return found != manifest.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    std::string key = text("archive_key");
    std::string threatName = text("threat_name");
    if (!threat.empty() && Lower(threatName).find(threat) == std::string::npos) continue;
    // Groups by what follows the first slash: "a/b.zqb" gives "b.zqb". Without a slash, find
    // returns npos, npos + 1 wraps to 0 and the whole key is used. Manifests of several machines
    // meet here when that part is the same.
    Content& content = contents[key.substr(key.find('/') + 1)];
    content.hosts.insert(text("host_id"));
    ++content.backups;
    content.threats.insert(threatName);
    std::string time = text("backup_time");
    if (content.first.empty() || time < content.first) content.first = time;
    if (content.last.empty() || time > content.last) content.last = time;
  }
  // The sets have already dropped duplicates and sorted the names, so the arrays come out the same
  // for the same data.
  auto list = [](const std::set<std::string>& items) {
    JsonValue array = JsonValue::Array();
    for (const std::string& item : items) array.Push(JsonValue::String(item));
    return array;
  };
  JsonValue archives = JsonValue::Array();
  for (const auto& [archive, content] : contents) {
    archives.Push(JsonValue::Object()
                      .Set("archive", JsonValue::String(archive))
                      .Set("hosts", list(content.hosts))
                      .Set("backups", JsonValue::Unsigned(content.backups))
                      .Set("first_backup_time", JsonValue::String(content.first))
                      .Set("last_backup_time", JsonValue::String(content.last))
                      .Set("threats", list(content.threats)));
  }
  JsonValue document = JsonValue::Object().Set("archives", std::move(archives));
  // A manifest the listing refused leaves the rest of the list good to show,
  // but the page must say that it is not whole.
  if (exitCode != kExitOk) {
    document.Set("error", JsonValue::Object()
                              .Set("message", JsonValue::String(capture.Any() ? capture.Message()
                                                                              : std::string("the list is not whole")))
                              .Set("code", capture.Code().empty() ? JsonValue::Null() : JsonValue::String(capture.Code())));
  }
  AnswerJson(response, 200, document);
}

namespace {

// The figure after `label` in push's summary line, when it is there.
std::optional<uint64_t> SummaryFigure(const std::string& summary, const std::string& label) {
  // Uses the first place where the label is followed by a space, and wants a digit right after it.
  // In "pushed 12, failed 3" the label "failed" is found at 11, so reading starts at 11 + 6 + 1 =
  // 18 and gives 3.
  size_t at = summary.find(label + " ");
  if (at == std::string::npos) return std::nullopt;
  uint64_t value = 0;
  size_t i = at + label.size() + 1;
  if (i >= summary.size() || !std::isdigit(static_cast<unsigned char>(summary[i]))) return std::nullopt;
  for (; i < summary.size() && std::isdigit(static_cast<unsigned char>(summary[i])); ++i)
    value = value * 10 + static_cast<uint64_t>(summary[i] - '0');
  return value;
}

}  // namespace

// A push of this machine's backups, as `vxbak push` with its defaults; the
// answer is its totals. Backups that failed make it a failure (500) that
// still carries the totals.
void Api::FleetPush(HttpResponse& response) {
  if (!FleetThere(response)) return;
  vxfleet::PushOptions options;
  ErrorCapture capture;
  int exitCode = kExitFailed;
  std::string printed;
  {
    OutputCapture output;
    exitCode = vxfleet::RunPush(options, context_);
    printed = output.Text();
  }
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
  std::optional<uint64_t> pushed = SummaryFigure(printed, "pushed");
  // The "pushed" figure shows that the command got as far as its summary. Without it there are no
  // totals to report, and the captured error is the answer.
  if (!pushed) return AnswerFailure(response, exitCode, capture);
  JsonValue totals = JsonValue::Object().Set("pushed", JsonValue::Unsigned(*pushed));
  // The left-hand texts must match the words of push's summary line, while the right-hand ones are
  // the names in the answer.
  for (const auto& [label, key] : std::vector<std::pair<std::string, std::string>>{
           {"already there", "already_there"},
           {"failed", "failed"},
           {"not tried", "not_tried"},
           {"archives uploaded", "archives_uploaded"},
           {"already stored", "archives_already_stored"},
           {"repaired", "archives_repaired"}}) {
    // A label that the summary leaves out counts as 0, so the totals have the same members each
    // time.
    totals.Set(key, JsonValue::Unsigned(SummaryFigure(printed, label).value_or(0)));
  }
  totals.Set("summary", JsonValue::String(printed));
  if (exitCode == kExitOk) return AnswerJson(response, 200, totals);
  // When no error was captured, the summary line itself serves as the message.
  JsonValue error = JsonValue::Object()
                        .Set("message", JsonValue::String(capture.Any() ? capture.Message() : "push: " + printed))
                        .Set("code", capture.Code().empty() ? JsonValue::Null() : JsonValue::String(capture.Code()));
  AnswerJson(response, 500, JsonValue::Object().Set("error", std::move(error)).Set("totals", std::move(totals)));
}

// One archive of the bucket into a folder, as `remote fetch` does it: kept
// only once it is checked.
void Api::FleetFetch(const HttpRequest& request, HttpResponse& response) {
  if (!FleetThere(response)) return;
  nlohmann::json body;
  if (!ParseBody(request, body, response)) return;
  vxfleet::RemoteFetchOptions options;
  // As in Restore, the first wrong member has already answered, and the rest are not looked at.
  if (!TextMember(body, "archive", options.archiveName, response) ||
      !TextMember(body, "to", options.folder, response) || !FlagMember(body, "overwrite", options.overwrite, response))
    return;
  if (options.archiveName.empty()) {
    AnswerError(response, 400, "\"archive\" must name the archive (40 hexadecimal digits and .zqb)", "");
    return;
  }
  // An empty or missing "to" fails here as well, which is what allows target.back() below: it
  // needs a text that is not empty.
  if (!IsAbsolutePath(options.folder)) {
    AnswerError(response, 400, "--to " + options.folder + ": give the folder as a whole path, from the root", "");
    return;
  }
  options.archivePassword = ArchivePassword();
  std::string target = options.folder;
  // Adds a separator unless there is one: "/data" and "/data/" both lead to "/data/" and the
  // archive's name.
  if (target.back() != '/' && target.back() != '\\') target += '/';
  target += options.archiveName;
  // Looked up before the fetch, since afterwards a file there could be one the fetch wrote. The
  // result is used only to choose between 409 and 500; it does not stop the fetch.
  bool existed = GetFileAttributesW(FromUtf8(target).c_str()) != INVALID_FILE_ATTRIBUTES;
  ErrorCapture capture;
  int exitCode = kExitFailed;
  std::string printed;
  {
    OutputCapture output;
    exitCode = vxfleet::RunRemoteFetch(options, context_);
    printed = output.Text();
  }
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
  if (exitCode != kExitOk) {
    // A file of the archive's name stops the fetch unless "overwrite".
    int status = exitCode == kExitUsage ? 400 : (existed && !options.overwrite ? 409 : 500);
    AnswerError(response, status, capture.Any() ? capture.Message() : std::string("the fetch failed"), capture.Code());
    return;
  }
  // The path is what the command printed, without its line end.
  AnswerJson(response, 200,
             JsonValue::Object()
                 .Set("archive", JsonValue::String(options.archiveName))
                 .Set("path", JsonValue::String(printed)));
}

}  // namespace vxconsole
