// vxbak remove ID...|--all, vxbak clear, vxbak purge; each with --dry-run
// and --json. The actions that remove every backup ask first, and need --yes
// without a terminal.
#include <algorithm>
#include <set>

#include "arguments.h"
#include "backups.h"
#include "commands/commands.h"
#include "commands/documents.h"
#include "confirmation.h"
#include "console.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "os/interrupt.h"
#include "os/writer_lock.h"
#include "settings.h"

namespace vxcli {

namespace {

// Removes backups by id, all at once, or by age and number, and reports what went as text or JSON.
// RemoveBackups and PurgeBackups hand their results to the caller as a document, which RunRemove
// and RunPurge print; RunClear prints its own through Report. A removal by id is judged by the
// answer to each call, while purge and clear list the backups before and after the bulk call and
// compare. Real runs take the shared writer lock before they remove; dry runs take none.
struct ClearOptions {
  bool yes = false;
  bool dryRun = false;
  bool json = false;
};

// What Purge removes: backups older than 30 days (or with no time), then
// the oldest beyond 10,000. A backup dated in the future is a wrong clock,
// kept until a later clock reaches it.
constexpr ULONGLONG kRetention = 30ULL * 24 * 60 * 60 * 10000000ULL;
constexpr size_t kMaxBackups = 10000;

// Joins the two 32-bit halves of a FILETIME into one count of 100-nanosecond units, so that times
// can be compared and subtracted. The high half is widened before the shift, since shifting a
// 32-bit value by 32 is undefined.
ULONGLONG TimeValue(const FILETIME& time) { return (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

// The system time in UTC and in the unit of TimeValue, so it can be compared directly with a
// backup's time.
ULONGLONG Now() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  return TimeValue(now);
}

// Works out which of the listed backups a purge is due to remove, without touching the store. A
// dry run prints this list; a real run uses it afterwards to find the backups that stayed.
std::vector<ListedBackup> Expired(const std::vector<ListedBackup>& backups) {
  ULONGLONG now = Now();
  std::vector<ListedBackup> expired, kept;
  for (const auto& backup : backups) {
    ULONGLONG time = TimeValue(backup.summary.backup_time);
    // The test time <= now must come before the subtraction: the values are unsigned, so a time in
    // the future would wrap to a huge age and count as old. The limit itself is kept: 30 days are
    // 25,920,000,000,000 units, and a backup expires one unit later.
    bool old = time == 0 || (time <= now && now - time > kRetention);
    (old ? expired : kept).push_back(backup);
  }
  if (kept.size() > kMaxBackups) {
    // Oldest first. Equal times are ordered by id, which makes the choice of the surplus the same
    // on each run.
    std::sort(kept.begin(), kept.end(), [](const ListedBackup& a, const ListedBackup& b) {
      ULONGLONG ta = TimeValue(a.summary.backup_time), tb = TimeValue(b.summary.backup_time);
      return ta != tb ? ta < tb : a.id < b.id;
    });
    // The surplus is at the front after the sort: of 10,003 kept backups, the first 3 are
    // appended. Backups dated in the future count towards the limit but sort last, so they are the
    // last to be chosen.
    expired.insert(expired.end(), kept.begin(), kept.begin() + static_cast<ptrdiff_t>(kept.size() - kMaxBackups));
  }
  return expired;
}

std::string Backups(size_t count) { return std::to_string(count) + (count == 1 ? " backup" : " backups"); }

// The lines (or JSON items) of the backups an action removes or would remove.
class Report {
 public:
  explicit Report(bool json) : json_(json), items_(JsonValue::Array()) {}

  // With JSON the text is ignored and an item is collected; without it the text is printed at
  // once. Purge and clear pass an empty text after a real run, so only their total appears.
  void Done(LONGLONG id, const std::string& path, const std::string& text, const char* state) {
    if (json_) {
      items_.Push(JsonValue::Object()
                      .Set("id", JsonValue::Number(id))
                      .Set("path", JsonValue::String(path))
                      .Set("state", JsonValue::String(state)));
    } else if (!text.empty()) {
      Out(text + "\n");
    }
  }
  // The failure is reported through ReportFailure in both modes; JSON mode also records it as an
  // item, so the document has an entry for this id.
  void Failed(LONGLONG id, Operation operation, HRESULT result) {
    if (json_) {
      items_.Push(JsonValue::Object()
                      .Set("id", JsonValue::Number(id))
                      .Set("state", JsonValue::String("failed"))
                      .Set("error", JsonValue::String(Describe(operation, result)))
                      .Set("code", JsonValue::String(HexCode(result))));
    }
    ReportFailure("backup " + std::to_string(id), operation, result);
  }
  void Summary(const std::string& text) {
    if (!json_) Out(text + "\n");
  }
  // Prints the collected array, even an empty one. RunClear calls it as its last output; the other
  // two commands pass Items() to their caller and do not call it.
  void Finish() {
    if (json_) Out(items_.Serialize());
  }
  // Returns a copy, so the report keeps its own items.
  JsonValue Items() const { return items_; }

 private:
  bool json_;
  JsonValue items_;
};

// Shares the quarantine's writer lock for the run (see os/writer_lock.h).
void LockForWriting(QuarantineLock& lock) {
  // The caller owns the lock object, so that it lasts for the caller's whole run and not just for
  // this call. When no folder is known, no lock is requested and the run goes on.
  WString folder = QuarantineFolder();
  if (!folder.empty()) lock.Share(folder);
}

// Returns the exit code so that a caller can report and leave in one statement.
int ReportListingFailure(const std::string& subject, HRESULT result) {
  ReportFailure(subject, Operation::Lookup, result);
  return kExitFailed;
}

}  // namespace

// Removes the chosen backups one by one and goes on after a failure, so one bad id does not hold
// up the rest. The document is left unset when the run ends before there are results, such as on a
// usage error or a declined question; RunRemove then prints no JSON.
int RemoveBackups(Context& context, const RemoveOptions& options, std::optional<JsonValue>& document) {
  // True when both or neither are given. With no ids and no --all it compares false with false;
  // with ids and --all, true with true. Both are usage errors.
  if (options.all == !options.ids.empty()) return ReportUsageError("give the ids of the backups to remove, or --all");
  Store store;
  if (!store.Open(context)) return kExitFailed;
  QuarantineLock lock;
  // Taken before the rows are read, so the choice and the removals happen under the same lock. A
  // dry run writes nothing and does without.
  if (!options.dryRun) LockForWriting(lock);

  // Each id with its row's path, when the row is there.
  std::vector<std::pair<LONGLONG, std::string>> chosen;
  if (options.all) {
    std::vector<ListedBackup> listed;
    HRESULT walk = ListBackups(store, listed);
    if (FAILED(walk)) return ReportListingFailure("remove --all", walk);
    for (const auto& backup : listed) chosen.emplace_back(backup.id, HostPath(backup.path));
    if (chosen.empty()) {
      // An empty quarantine is a success, and the empty array lets --json still print a valid
      // document.
      document = JsonValue::Array();
      if (!options.json) Out("The quarantine holds no backups.\n");
      return kExitOk;
    }
    if (!options.dryRun) {
      // Only --all asks; ids named one by one count as intent enough. Refused ends with the usage
      // exit code, Declined with success, and both leave before anything is removed.
      Consent consent =
          AskConsent(options.yes, "Remove all " + Backups(chosen.size()) + " from the quarantine?", "remove --all");
      if (consent == Consent::Refused) return kExitUsage;
      if (consent == Consent::Declined) {
        Out("Nothing removed.\n");
        return kExitOk;
      }
    }
  } else {
    for (LONGLONG id : options.ids) {
      BackupSummary summary = {};
      WString path;
      HRESULT found = LookUpSummary(store, id, summary, path);
      // A failed lookup does not end the run. The id stays in the list with an empty path, which a
      // dry run takes as the sign of failure, while a real run leaves the verdict to Remove.
      chosen.emplace_back(id, SUCCEEDED(found) ? HostPath(path) : std::string());
    }
  }

  Report report(options.json);
  int exitCode = kExitOk;
  for (const auto& [value, path] : chosen) {
    // Checked between backups, so a removal under way is finished first. What was done until then
    // still reaches the document.
    if (Interrupted()) break;
    std::string subject = "backup " + std::to_string(value);
    if (options.dryRun) {
      if (path.empty()) {
        report.Failed(value, Operation::Remove, E_FAIL);
        exitCode = kExitFailed;
      } else {
        report.Done(value, path, "would remove " + subject + " (" + path + ")", "would_remove");
      }
      continue;
    }
    BackupId id = MakeId(value);
    HRESULT result = store.Backup()->Remove(&id);
    if (result == E_FAIL) {
      // E_FAIL is "no such backup", unless the index could not be read at all.
      BackupSummary summary = {};
      WString rowPath;
      HRESULT lookup = LookUpSummary(store, value, summary, rowPath);
      // The second lookup separates the two meanings. If it fails with another code, that code is
      // the real cause and is reported as a lookup failure. If it answers E_FAIL too, or finds the
      // row, the code falls through and Remove's own E_FAIL is reported.
      if (FAILED(lookup) && lookup != E_FAIL) {
        report.Failed(value, Operation::Lookup, lookup);
        exitCode = kExitFailed;
        continue;
      }
    }
    if (result == S_OK) {
      report.Done(value, path, "removed " + subject, "removed");
    } else if (result == S_FALSE) {
      // S_FALSE is a success code: the backup is gone, only its archive was missing. The text
      // mentions it, while the JSON state is the same "removed" and the exit code is not changed.
      report.Done(value, path, "removed " + subject + " (its archive was already gone)", "removed");
    } else {
      report.Failed(value, Operation::Remove, result);
      exitCode = kExitFailed;
    }
  }
  document = report.Items();
  return exitCode;
}

// Lists, purges and lists again, then compares the two lists, because Purge's own answer does not
// tell what was removed. The document is set once the results are known, including when some
// backups stayed; failures before that leave it unset.
int PurgeBackups(Context& context, const PurgeOptions& options, std::optional<JsonValue>& document) {
  Store store;
  if (!store.Open(context)) return kExitFailed;
  std::vector<ListedBackup> before;
  HRESULT walk = ListBackups(store, before);
  if (FAILED(walk)) return ReportListingFailure("purge", walk);
  // Must be worked out from the listing taken before the purge. The clock is read here, so a
  // backup that passes 30 days between this line and Purge is not expected to go; if it does go,
  // it is still counted as removed below.
  std::vector<ListedBackup> expired = Expired(before);
  Report report(options.json);
  if (options.dryRun) {
    for (const auto& backup : expired) {
      std::string path = HostPath(backup.path);
      report.Done(backup.id, path, "would remove backup " + std::to_string(backup.id) + " (" + path + ")",
                  "would_remove");
    }
    report.Summary("would remove " + Backups(expired.size()) + "; nothing was removed");
    document = report.Items();
    return kExitOk;
  }
  QuarantineLock lock;
  // Taken only now, since the dry run above has already returned and the first listing only reads.
  LockForWriting(lock);
  HRESULT result = store.Backup()->Purge();
  if (FAILED(result)) {
    ReportFailure("purge", Operation::Bulk, result);
    return kExitFailed;
  }
  std::vector<ListedBackup> after;
  walk = ListBackups(store, after);
  if (FAILED(walk)) return ReportListingFailure("purge", walk);
  std::set<LONGLONG> left;
  // Ids alone are enough for the comparison, and the set serves both loops below.
  for (const auto& backup : after) left.insert(backup.id);
  size_t removed = 0;
  for (const auto& backup : before) {
    // Removed means listed before and not after. With 1, 2, 3 and 4 before, 1 and 2 expired, and
    // 2, 3 and 4 after, backup 1 is reported as removed and 2 ends up in stuck. A backup added
    // during the run is in the second list only and is not counted.
    if (left.count(backup.id) == 0) {
      ++removed;
      report.Done(backup.id, HostPath(backup.path), "", "removed");
    }
  }
  // Purge answers S_OK whatever its removals did: what is still listed tells.
  std::vector<LONGLONG> stuck;
  for (const auto& backup : expired) {
    // Only expired backups can be stuck; the others are meant to remain.
    if (left.count(backup.id) != 0) stuck.push_back(backup.id);
  }
  report.Summary("removed " + Backups(removed));
  document = report.Items();
  // Comes after the document is set, so a JSON caller gets the list of removed backups along with
  // the failing exit code.
  if (!stuck.empty()) {
    std::string ids;
    for (LONGLONG id : stuck) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    ReportError(Backups(stuck.size()) + " due for removal could not be removed (" + ids +
                "); check that the quarantine folder is writable, and 'vxbak check'");
    return kExitFailed;
  }
  return kExitOk;
}

namespace {

// Prints the document whatever the exit code, so that partial failures show in the JSON; it prints
// nothing when RemoveBackups left the document unset.
int RunRemove(Context& context, const RemoveOptions& options) {
  std::optional<JsonValue> results;
  int exitCode = RemoveBackups(context, options, results);
  if (options.json && results) Out(results->Serialize());
  return exitCode;
}

int RunPurge(Context& context, const PurgeOptions& options) {
  std::optional<JsonValue> results;
  int exitCode = PurgeBackups(context, options, results);
  if (options.json && results) Out(results->Serialize());
  return exitCode;
}

// Unlike remove --all, which removes backup by backup, this makes one RemoveAll call and learns
// the result by listing again. It has no document to hand out, so its paths print through the
// report.
int RunClear(Context& context, const ClearOptions& options) {
  Store store;
  if (!store.Open(context)) return kExitFailed;
  std::vector<ListedBackup> before;
  HRESULT walk = ListBackups(store, before);
  if (FAILED(walk)) return ReportListingFailure("clear", walk);
  Report report(options.json);
  // Ends before the question and the lock: with nothing to remove there is nothing to confirm.
  // JSON mode prints an empty array.
  if (before.empty()) {
    report.Summary("The quarantine holds no backups.");
    report.Finish();
    return kExitOk;
  }
  if (options.dryRun) {
    for (const auto& backup : before) {
      std::string path = HostPath(backup.path);
      report.Done(backup.id, path, "would remove backup " + std::to_string(backup.id) + " (" + path + ")",
                  "would_remove");
    }
    report.Summary("would remove " + Backups(before.size()) + "; nothing was removed");
    report.Finish();
    return kExitOk;
  }
  Consent consent =
      AskConsent(options.yes,
                 "Remove " + (before.size() == 1 ? std::string("the 1 backup") : "all " + Backups(before.size())) +
                     " from the quarantine?",
                 "clear");
  if (consent == Consent::Refused) return kExitUsage;
  if (consent == Consent::Declined) {
    Out("Nothing removed.\n");
    return kExitOk;
  }
  // Taken after the question, so the lock is not held while the user thinks.
  QuarantineLock lock;
  LockForWriting(lock);
  HRESULT result = store.Backup()->RemoveAll();
  if (FAILED(result)) {
    ReportFailure("clear", Operation::Bulk, result);
    return kExitFailed;
  }
  std::vector<ListedBackup> after;
  walk = ListBackups(store, after);
  if (FAILED(walk)) return ReportListingFailure("clear", walk);
  std::set<LONGLONG> left;
  for (const auto& backup : after) left.insert(backup.id);
  size_t removed = 0;
  for (const auto& backup : before) {
    // A backup that is still listed is left out of the results; it is covered by the error message
    // below.
    if (left.count(backup.id) != 0) continue;
    ++removed;
    report.Done(backup.id, HostPath(backup.path), "", "removed");
  }
  report.Summary("removed " + Backups(removed));
  report.Finish();
  // Success means an empty quarantine: a single row still listed gives the failing exit code,
  // after the results have been printed.
  if (!after.empty()) {
    ReportError(Backups(after.size()) + " could not be removed; 'vxbak check' may tell why");
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace

// The command variable is reused for the three subcommands, so each must be given its flags,
// footer and handler before the next is added. Each has its own shared options, which outlive this
// function for the parser's sake.
void AddRemovalCommands(CLI::App& app, Context& context) {
  auto remove = std::make_shared<RemoveOptions>();
  CLI::App* command = app.add_subcommand("remove", "Remove backups by id, or all of them");
  CLI::Option* ids =
      command->add_option("ID", remove->ids, "Ids of the backups to remove (see 'vxbak list')")->check(BackupIdCheck());
  // The parser rejects --all together with ids, but not the absence of both. RemoveBackups checks
  // both cases itself, which also covers callers that do not come through this parser.
  command->add_flag("--all", remove->all, "Remove every backup (asks first; --yes without a terminal)")->excludes(ids);
  command->add_flag("-y,--yes", remove->yes, "Do not ask before --all");
  command->add_flag("-n,--dry-run", remove->dryRun, "Print what would be removed; remove nothing");
  command->add_flag("--json", remove->json, "Print the results as JSON");
  command->footer(
      "An archive goes with the last backup that uses it.\n"
      "Examples:\n  vxbak remove 12 13\n  vxbak remove --all --dry-run");
  OnChosen(command, context, remove, RunRemove);

  auto clear = std::make_shared<ClearOptions>();
  command = app.add_subcommand("clear", "Remove every backup");
  command->add_flag("-y,--yes", clear->yes, "Do not ask for confirmation");
  command->add_flag("-n,--dry-run", clear->dryRun, "Print what would be removed; remove nothing");
  command->add_flag("--json", clear->json, "Print the results as JSON");
  command->footer(
      "Asks for confirmation on a terminal; without one, --yes is needed (exit 2 otherwise).\n"
      "Example:\n  vxbak clear --yes");
  OnChosen(command, context, clear, RunClear);

  auto purge = std::make_shared<PurgeOptions>();
  command = app.add_subcommand("purge", "Remove expired backups, and the oldest beyond 10,000");
  command->add_flag("-n,--dry-run", purge->dryRun, "Print what would be removed; remove nothing");
  command->add_flag("--json", purge->json, "Print the results as JSON");
  command->footer(
      "Expired: older than 30 days. Exits 1 when a backup due for removal stays.\n"
      "Example:\n  vxbak purge --dry-run");
  OnChosen(command, context, purge, RunPurge);
}

}  // namespace vxcli
