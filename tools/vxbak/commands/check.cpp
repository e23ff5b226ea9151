// vxbak check [--json] [--repair]: the integrity of the whole quarantine,
// through the module's interfaces and the folder's listing. Other processes
// may back up and remove meanwhile, so whatever looks wrong is looked at
// again (row and archive read anew) before it is reported. An archive is
// never deleted here; --repair removes rows whose archive is gone, adopts
// archives that no row names, and removes temporaries no writer holds.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "archive_check.h"
#include "backups.h"
#include "commands/commands.h"
#include "commands/documents.h"
#include "common/unique_handle.h"
#include "console.h"
#include "digest.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "os/writer_lock.h"
#include "platform/opened_folder.h"
#include "progress_bar.h"
#include "settings.h"
#include "text.h"
#include "time_text.h"

namespace vxcli {

namespace {

// One entry stands for one archive file, with the ids of all listed backups that share it.
struct DamagedArchive {
  std::string name;
  std::vector<LONGLONG> ids;
  std::string reason;
};

// One entry stands for one backup, so an archive that several rows name can appear more than once.
// removed is set only by a successful --repair.
struct MissingArchive {
  LONGLONG id = 0;
  std::string path;
  std::string archive;
  bool removed = false;
};

struct FutureBackup {
  LONGLONG id = 0;
  std::string path;
  std::string time;
};

struct Findings {
  std::string folder;
  size_t backups = 0;
  size_t archives = 0;
  std::vector<DamagedArchive> damaged;
  std::vector<std::string> orphans;
  std::vector<std::string> adopted;  // orphans that --repair gave a row
  std::vector<MissingArchive> missing;
  std::vector<std::string> leftovers;
  std::vector<std::string> removedLeftovers;  // temporaries --repair removed
  std::vector<FutureBackup> future;
  std::vector<std::string> restoreLeftovers;  // host paths of a restore's named temporaries
  std::vector<std::string> removedRestoreLeftovers;

  size_t Problems() const {
    size_t unrepaired = static_cast<size_t>(
        std::count_if(missing.begin(), missing.end(), [](const MissingArchive& m) { return !m.removed; }));
    return damaged.size() + orphans.size() + unrepaired + leftovers.size() + future.size() +
           restoreLeftovers.size();
  }
};

struct FolderEntry {
  std::string name;
  ULONGLONG size = 0;
  bool isFolder = false;
  ULONGLONG written = 0;  // last write, FILETIME units
};

// A directory search, closed when it goes.
class Search {
 public:
  // Opening the search already fills data with the first entry, so a caller must use that entry
  // before calling Next.
  Search(const WString& pattern, WIN32_FIND_DATAW& data) : handle_(FindFirstFileW(pattern.c_str(), &data)) {}
  bool Valid() const { return handle_.Valid(); }
  bool Next(WIN32_FIND_DATAW& data) { return FindNextFileW(handle_.Get(), &data) != 0; }

 private:
  Orvane::UniqueFindHandle handle_;
};

std::vector<FolderEntry> ListFolder(const WString& folder) {
  std::vector<FolderEntry> entries;
  if (folder.empty()) return entries;
  WIN32_FIND_DATAW data = {};
  Search search(JoinModulePath(folder, TEXT("*")), data);
  if (!search.Valid()) return entries;
  do {
    std::string name = FieldText(data.cFileName, MAX_PATH);
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = name;
    entry.size = (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    entry.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.written = (ULONGLONG{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    entries.push_back(std::move(entry));
  } while (search.Next(data));
  return entries;
}

// Changes ASCII letters only and leaves other bytes alone, so UTF-8 sequences stay intact.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A prefix match, so companions of the database are accepted too: "bakdb.db-journal" counts as an
// index file, as does "BAKDB.DB".
bool IsIndexFile(const std::string& name) { return Lower(name).rfind("bakdb.db", 0) == 0; }

bool IsTemporary(const std::string& name) {
  std::string lower = Lower(name);
  return lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".tmp") == 0;
}

ULONGLONG TimeValue(const FILETIME& time) { return (ULONGLONG{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

// Adds a plain "s" unless the count is 1: "1 backup", "0 backups".
std::string Count(size_t count, const char* thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

// Gives "backup 3" for one id and "backups 3, 7" for two.
std::string IdsText(const std::vector<LONGLONG>& ids) {
  std::string text = ids.size() == 1 ? "backup " : "backups ";
  for (size_t i = 0; i < ids.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(ids[i]);
  return text;
}

void PrintFindings(const Findings& found) {
  std::string text = "Quarantine: " + found.folder + "\n";
  text += "Checked " + Count(found.backups, "backup") + " in " + Count(found.archives, "archive") + ".\n";
  for (const auto& d : found.damaged)
    text += "damaged archive:  " + d.name + " (" + IdsText(d.ids) + "): " + d.reason + "\n";
  for (const auto& o : found.orphans) text += "orphan archive:   " + o + ": no backup names it (kept)\n";
  for (const auto& m : found.missing) {
    text += "missing archive:  backup " + std::to_string(m.id) + " (" + m.path + "): its archive " + m.archive +
            " is gone" + (m.removed ? "; the backup was removed" : "; 'vxbak check --repair' removes it") + "\n";
  }
  for (const auto& l : found.leftovers) text += "leftover file:    " + l + "\n";
  for (const auto& l : found.removedLeftovers) text += "removed leftover: " + l + " (no writer held it)\n";
  for (const auto& l : found.restoreLeftovers) text += "restore leftover: " + l + ": an interrupted restore's copy\n";
  for (const auto& l : found.removedRestoreLeftovers) text += "removed leftover: " + l + "\n";
  for (const auto& a : found.adopted) text += "adopted archive:  " + a + ": it has a backup again\n";
  for (const auto& f : found.future) {
    text += "future backup:    backup " + std::to_string(f.id) + " (" + f.path + ") is dated " + f.time +
            ", later than now: the clock was wrong when it was made, or is wrong now\n";
  }
  size_t problems = found.Problems();
  text += problems == 0 ? "No problems found.\n" : Count(problems, "problem") + " found.\n";
  Out(text);
}

JsonValue FindingsJson(const Findings& found) {
  JsonValue root = JsonValue::Object();
  root.Set("quarantine", JsonValue::String(found.folder));
  root.Set("backups", JsonValue::Unsigned(found.backups));
  root.Set("archives", JsonValue::Unsigned(found.archives));
  JsonValue damaged = JsonValue::Array();
  for (const auto& d : found.damaged) {
    JsonValue ids = JsonValue::Array();
    for (LONGLONG id : d.ids) ids.Push(JsonValue::Number(id));
    damaged.Push(JsonValue::Object()
                     .Set("archive", JsonValue::String(d.name))
                     .Set("ids", std::move(ids))
                     .Set("reason", JsonValue::String(d.reason)));
  }
  root.Set("damaged_archives", std::move(damaged));
  JsonValue orphans = JsonValue::Array();
  for (const auto& o : found.orphans) orphans.Push(JsonValue::String(o));
  root.Set("orphan_archives", std::move(orphans));
  JsonValue missing = JsonValue::Array();
  for (const auto& m : found.missing) {
    missing.Push(JsonValue::Object()
                     .Set("id", JsonValue::Number(m.id))
                     .Set("path", JsonValue::String(m.path))
                     .Set("archive", JsonValue::String(m.archive))
                     .Set("removed", JsonValue::Bool(m.removed)));
  }
  root.Set("missing_archives", std::move(missing));
  JsonValue leftovers = JsonValue::Array();
  for (const auto& l : found.leftovers) leftovers.Push(JsonValue::String(l));
  root.Set("leftover_files", std::move(leftovers));
  JsonValue removedLeftovers = JsonValue::Array();
  for (const auto& l : found.removedLeftovers) removedLeftovers.Push(JsonValue::String(l));
  root.Set("removed_leftover_files", std::move(removedLeftovers));
  JsonValue adopted = JsonValue::Array();
  for (const auto& a : found.adopted) adopted.Push(JsonValue::String(a));
  root.Set("adopted_archives", std::move(adopted));
  JsonValue future = JsonValue::Array();
  for (const auto& f : found.future) {
    future.Push(JsonValue::Object()
                    .Set("id", JsonValue::Number(f.id))
                    .Set("path", JsonValue::String(f.path))
                    .Set("backup_time", JsonValue::String(f.time)));
  }
  root.Set("future_backups", std::move(future));
  JsonValue restoreLeftovers = JsonValue::Array();
  for (const auto& l : found.restoreLeftovers) restoreLeftovers.Push(JsonValue::String(l));
  root.Set("restore_leftovers", std::move(restoreLeftovers));
  JsonValue removedRestoreLeftovers = JsonValue::Array();
  for (const auto& l : found.removedRestoreLeftovers) removedRestoreLeftovers.Push(JsonValue::String(l));
  root.Set("removed_restore_leftovers", std::move(removedRestoreLeftovers));
  root.Set("problems", JsonValue::Unsigned(found.Problems()));
  return root;
}

// What the rows say: the listed backups grouped by archive, and the rows
// whose archive is gone (asked for one by one: the finder skips them).
struct RowView {
  std::vector<ListedBackup> listed;
  std::map<std::string, std::vector<size_t>> byArchive;  // archive name -> indexes into listed
  std::vector<MissingArchive> missing;
  std::set<std::string> namedByRows;
};

HRESULT ReadRows(const Store& store, RowView& view) {
  view = RowView{};
  LONGLONG lastSeen = 0;
  HRESULT walk = ListBackups(store, view.listed, &lastSeen);
  if (FAILED(walk)) return walk;
  std::set<LONGLONG> delivered;
  for (size_t i = 0; i < view.listed.size(); ++i) {
    const ListedBackup& backup = view.listed[i];
    delivered.insert(backup.id);
    std::string name = ArchiveName(backup.summary.md5, backup.summary.crc32);
    view.byArchive[name].push_back(i);
    view.namedByRows.insert(name);
  }
  // Row ids rise, and the walk met the largest one, so every id below it
  // that was not delivered is asked for by itself.
  for (LONGLONG id = 1; id <= lastSeen; ++id) {
    if (delivered.count(id) != 0) continue;
    BackupSummary summary = {};
    WString path;
    if (FAILED(LookUpSummary(store, id, summary, path))) continue;
    std::string archive = ArchiveName(summary.md5, summary.crc32);
    view.namedByRows.insert(archive);
    view.missing.push_back({id, HostPath(path), archive, false});
  }
  return S_OK;
}

// A restore where the file system has no unnamed files writes its copy under
// a recognisable name beside the target until it is complete; one that was
// killed leaves it there. The folders the backups came from are where such
// copies lie (a restore elsewhere is the user's own choice of folder).
void FindRestoreLeftovers(const RowView& rows, bool repair, Findings& found) {
  constexpr ULONGLONG kSettled = 10ULL * 60 * 10000000;  // ten minutes: no restore still writes it
  FILETIME nowTime = {};
  GetSystemTimeAsFileTime(&nowTime);
  std::set<WString> folders;
  for (const auto& backup : rows.listed) {
    size_t slash = backup.path.find_last_of(TEXT('\\'));
    if (slash != WString::npos && slash > 0) folders.insert(backup.path.substr(0, slash));
  }
  for (const WString& folder : folders) {
    for (const auto& entry : ListFolder(folder)) {
      if (entry.isFolder || !vxplat::IsTemporaryName(FromUtf8(entry.name).c_str())) continue;
      WString path = JoinModulePath(folder, FromUtf8(entry.name));
      bool settled = TimeValue(nowTime) > entry.written + kSettled;
      if (repair && settled && !FileIsHeld(path) && DeleteFileW(path.c_str())) {
        found.removedRestoreLeftovers.push_back(HostPath(path));
      } else {
        found.restoreLeftovers.push_back(HostPath(path));
      }
    }
  }
}

// How often, and after what pause, a finding is looked at again.
constexpr int kLooks = 3;
constexpr int kPauseMs = 200;

bool FileExists(const WString& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Why the archive of these backups is damaged, or empty when it is not.
std::string DamageOf(const Context& context, const Store& store, const WString& archive, LONGLONG firstId, uint32_t crc,
                     const std::string& password, const std::function<void(ULONGLONG, ULONGLONG)>& progress) {
  BackupRecord record = {};
  WString rowPath;
  HRESULT result = LookUpRecord(store, firstId, record, rowPath);
  if (FAILED(result) && result != VXBAK_E_ARCHIVE_UNREADABLE)
    return "its record cannot be read (" + Describe(Operation::Lookup, result) + ")";
  ArchiveVerdict verdict = VerifyArchive(context, archive, crc, password, progress);
  if (!verdict.sound) return verdict.reason;
  if (FAILED(result)) return "its info entry cannot be read (" + HexCode(result) + ")";
  return std::string();
}

// The second look at a damaged archive: the rows are read anew (a backup
// removed meanwhile takes its archive along), then the archive.
bool StillDamaged(const Context& context, const Store& store, const WString& folder, DamagedArchive& damaged,
                  const std::string& password) {
  std::vector<LONGLONG> ids;
  uint32_t crc = 0;
  for (LONGLONG id : damaged.ids) {
    BackupSummary summary = {};
    WString path;
    if (FAILED(LookUpSummary(store, id, summary, path))) continue;
    if (ArchiveName(summary.md5, summary.crc32) != damaged.name) continue;
    ids.push_back(id);
    crc = summary.crc32;
  }
  WString archive = JoinModulePath(folder, FromUtf8(damaged.name));
  if (ids.empty() || !FileExists(archive)) return false;
  std::string reason = DamageOf(context, store, archive, ids.front(), crc, password, {});
  if (reason.empty()) return false;
  damaged.ids = ids;
  damaged.reason = reason;
  return true;
}

// The repair of archives that no row names: the module adopts them (a row
// rebuilt from each one's info document) when it opens its index, so a new
// store object is opened and its rows read. The one place where adoption is
// asked for.
HRESULT AdoptOrphanArchives(const Context& context, RowView& rows) {
  Store fresh;
  if (!fresh.Open(context)) return E_FAIL;
  ComPtr<IQVFileBackupRepair> repair;
  HRESULT result = fresh.Backup()->QueryInterface(IID_IQVFileBackupRepair, PutVoid(repair));
  if (SUCCEEDED(result)) result = repair->AdoptOrphanArchives(nullptr);
  if (FAILED(result)) return result;
  return ReadRows(fresh, rows);
}

}  // namespace

int CheckQuarantine(Context& context, const CheckOptions& options, std::optional<JsonValue>& document) {
  Store store;
  if (!store.Open(context)) return kExitFailed;
  WString folder = QuarantineFolder(false);
  Findings found;
  found.folder = HostPath(folder);

  RowView rows;
  HRESULT walk = ReadRows(store, rows);
  if (FAILED(walk)) {
    ReportFailure("check", Operation::Lookup, walk);
    return kExitFailed;
  }
  found.backups = rows.listed.size();
  found.archives = rows.byArchive.size();

  std::vector<FolderEntry> entries = ListFolder(folder);
  std::map<std::string, ULONGLONG> archiveSizes;
  std::vector<std::string> orphanCandidates, leftoverCandidates;
  for (const auto& entry : entries) {
    if (!entry.isFolder && IsArchiveName(entry.name)) {
      archiveSizes[Lower(entry.name)] = entry.size;
      if (rows.namedByRows.count(Lower(entry.name)) == 0) orphanCandidates.push_back(entry.name);
    } else if (entry.isFolder || !IsIndexFile(entry.name)) {
      leftoverCandidates.push_back(entry.name + (entry.isFolder ? "/" : ""));
    }
  }

  // Backups dated later than now: a clock that was (or is) wrong.
  FILETIME nowTime = {};
  GetSystemTimeAsFileTime(&nowTime);
  for (const auto& backup : rows.listed) {
    if (TimeValue(backup.summary.backup_time) > TimeValue(nowTime))
      found.future.push_back({backup.id, HostPath(backup.path), UtcIsoText(backup.summary.backup_time)});
  }

  ULONGLONG total = 0;
  for (const auto& [name, indexes] : rows.byArchive) total += archiveSizes.count(name) ? archiveSizes[name] : 0;
  std::string password = ArchivePassword();
  std::vector<DamagedArchive> damagedCandidates;
  {
    ProgressBar bar;
    ULONGLONG done = 0;
    for (const auto& [name, indexes] : rows.byArchive) {
      bar.SetLabel(name);
      std::vector<LONGLONG> ids;
      for (size_t index : indexes) ids.push_back(rows.listed[index].id);
      const ListedBackup& first = rows.listed[indexes.front()];
      ULONGLONG start = done;
      ULONGLONG archiveSize = archiveSizes.count(name) ? archiveSizes[name] : 0;
      std::string reason =
          DamageOf(context, store, JoinModulePath(folder, FromUtf8(name)), first.id, first.summary.crc32, password,
                   [&](ULONGLONG read, ULONGLONG size) {
                     // The bar counts archive bytes; this archive's share moves with its content.
                     bar.UpdatePart(start, archiveSize, read, size, total > 0 ? total : 1);
                   });
      done += archiveSize;
      bar.Update(done, total > 0 ? total : 1);
      if (!reason.empty()) damagedCandidates.push_back({name, ids, reason});
    }
  }

  // Further looks, at what still seems wrong only: a removal sets its
  // archive aside before it commits, a backup renames its archive into place
  // before its row is committed, so a moment later either is whole again.
  std::vector<std::string> orphans = orphanCandidates;
  std::vector<MissingArchive> missing = rows.missing;
  for (int look = 0; look < kLooks && !(damagedCandidates.empty() && orphans.empty() && missing.empty()); ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    std::vector<DamagedArchive> damagedNow;
    for (auto& damaged : damagedCandidates) {
      if (StillDamaged(context, store, folder, damaged, password)) damagedNow.push_back(damaged);
    }
    damagedCandidates = damagedNow;
    RowView again;
    walk = ReadRows(store, again);
    if (FAILED(walk)) {
      ReportFailure("check", Operation::Lookup, walk);
      return kExitFailed;
    }
    std::vector<std::string> orphansNow;
    for (const auto& name : orphans) {
      if (again.namedByRows.count(Lower(name)) == 0 && FileExists(JoinModulePath(folder, FromUtf8(name))))
        orphansNow.push_back(name);
    }
    orphans = orphansNow;
    std::set<LONGLONG> missingBefore;
    for (const auto& m : missing) missingBefore.insert(m.id);
    std::vector<MissingArchive> missingNow;
    for (const auto& m : again.missing) {
      if (missingBefore.count(m.id) != 0 && !FileExists(JoinModulePath(folder, FromUtf8(m.archive))))
        missingNow.push_back(m);
    }
    missing = missingNow;
  }
  found.damaged = damagedCandidates;
  found.orphans = orphans;
  found.missing = missing;

  // Temporaries belong to a writer while one is at work (it shares the
  // quarantine's lock, or holds a lock on the file); the others are left over.
  QuarantineLock exclusive;
  bool noWriter = !folder.empty() && exclusive.TryExclusive(folder);
  for (const auto& name : leftoverCandidates) {
    WString path = JoinModulePath(folder, FromUtf8(name));
    if (!FileExists(path)) continue;
    if (IsTemporary(name)) {
      if (!noWriter || FileIsHeld(path)) continue;
      if (options.repair && DeleteFileW(path.c_str())) {
        found.removedLeftovers.push_back(name);
        continue;
      }
    }
    found.leftovers.push_back(name);
  }
  FindRestoreLeftovers(rows, options.repair, found);

  if (options.repair) {
    for (auto& missing : found.missing) {
      BackupId id = MakeId(missing.id);
      HRESULT result = store.Backup()->Remove(&id);
      if (SUCCEEDED(result)) {
        missing.removed = true;
      } else {
        ReportFailure("backup " + std::to_string(missing.id), Operation::Remove, result);
      }
    }
    if (!found.orphans.empty()) {
      RowView adopted;
      HRESULT result = AdoptOrphanArchives(context, adopted);
      if (FAILED(result)) {
        ReportFailure("check --repair", Operation::Lookup, result);
      } else {
        std::vector<std::string> left;
        for (const auto& name : found.orphans)
          (adopted.namedByRows.count(Lower(name)) != 0 ? found.adopted : left).push_back(name);
        found.orphans = left;
      }
    }
  }

  if (options.json) {
    document = FindingsJson(found);
  } else {
    PrintFindings(found);
  }
  return found.Problems() == 0 ? kExitOk : kExitFailed;
}

namespace {

int RunCheck(Context& context, const CheckOptions& options) {
  std::optional<JsonValue> findings;
  int exitCode = CheckQuarantine(context, options, findings);
  if (findings) Out(findings->Serialize());
  return exitCode;
}

}  // namespace

void AddCheckCommand(CLI::App& app, Context& context) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = app.add_subcommand("check", "Check the integrity of the whole quarantine");
  command->add_flag("--json", options->json, "Print the findings as a JSON object");
  command->add_flag("--repair", options->repair,
                    "Remove the backups whose archive is gone, adopt archives that no backup names, and remove "
                    "temporary files that no running writer holds (archives are never deleted)");
  command->footer(
      "Every listed backup's archive must open under the archive password and its content must match its\n"
      "CRC-32 (read into memory, nothing is written). Also reported: archives that no backup names, backups\n"
      "whose archive is gone, backups dated later than now, and leftover files. What looks wrong is looked at\n"
      "again before it is reported, as other processes may work meanwhile. Exits 1 when anything is wrong.\n"
      "Example:\n  vxbak check --repair");
  OnChosen(command, context, options, RunCheck);
}

}  // namespace vxcli
