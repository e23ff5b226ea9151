// The console's JSON interface, /api/...: each endpoint does what its
// command does, through the same functions (commands/documents.h) and so
// through the module's interfaces only. Requests are served one at a time:
// the store is used as by one command after another (list requests close
// together share one, see Lister).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backups.h"
#include "console/http_server.h"
#include "context.h"

namespace vxconsole {

class Api {
 public:
  explicit Api(vxcli::Context& context) : context_(context) {}

  // True for the endpoints that change something (POST only).
  static bool Changes(const std::string& path);

  // Serves an admitted request under /api/; `requestToken` is its session's.
  void Serve(const HttpRequest& request, const std::string& requestToken, HttpResponse& response);

  // Walks the backups once, as the table's first request would, so that the
  // page's first list, a moment after the console starts, finds the walk
  // done and the store open. Says nothing: a failure is told to the page.
  void Prepare();

 private:
  void Session(const std::string& requestToken, HttpResponse& response);
  void ListPage(const HttpRequest& request, HttpResponse& response);
  void Show(LONGLONG id, const HttpRequest& request, HttpResponse& response);
  void Restore(LONGLONG id, const HttpRequest& request, HttpResponse& response);
  void Remove(LONGLONG id, HttpResponse& response);
  void Archive(LONGLONG id, HttpResponse& response);
  void Check(const HttpRequest& request, HttpResponse& response);
  void Purge(HttpResponse& response);
  void Stats(HttpResponse& response);
  // The fleet's bucket (the settings of `vxbak push`); 404 when none is set.
  bool FleetThere(HttpResponse& response);
  void FleetList(const HttpRequest& request, HttpResponse& response);
  void FleetPush(HttpResponse& response);
  void FleetFetch(const HttpRequest& request, HttpResponse& response);
  // False after answering 404 (no such backup) or 500 (the index failed).
  bool BackupThere(LONGLONG id, HttpResponse& response);

  // The finder's walk, reused for a moment: a person who types into the
  // filter, sorts or pages asks for the same list several times a second,
  // and a walk of 65,535 backups takes about 0.4 s. The console's own
  // changes drop it at once; those of other programs show within kReuse.
  static constexpr std::chrono::milliseconds kReuse{2000};
  HRESULT Walk(const vxcli::Store& store, const std::vector<vxcli::ListedBackup>*& backups);
  void Forget() { walked_.reset(); }

  // The store that list requests read through, kept from one list request to
  // the next when they come within kKeepLister: a new store object opens its
  // index anew, and every opening lists the whole quarantine folder to adopt
  // orphan archives, which on 65,535 backups costs about as much as the walk
  // itself. `opened` (a store just opened for this request, so that a
  // quarantine that went away is told as for any request) is dropped when
  // the kept one is used, else kept. Any other request lets the kept store
  // go first, so that nothing else the console does runs beside an index it
  // holds open, and so does a walk that fails.
  static constexpr std::chrono::seconds kKeepLister{10};
  const vxcli::Store& Lister(vxcli::Store&& opened);
  void ForgetLister() { lister_.reset(); }

  vxcli::Context& context_;
  std::mutex lock_;
  std::optional<std::chrono::steady_clock::time_point> walked_;
  std::vector<vxcli::ListedBackup> backups_;
  std::optional<vxcli::Store> lister_;
  std::chrono::steady_clock::time_point listerUsed_;
  // File sizes by archive name: an archive's name is its content's digest,
  // so its size never changes, and reading it opens the archive.
  std::map<std::string, ULONGLONG> sizes_;
};

}  // namespace vxconsole
