// vxbak check [--json] [--repair]: the integrity of the whole quarantine,
// through the module's interfaces and the folder's listing. An archive is
// never deleted here; --repair removes only rows whose archive is gone.
#include <algorithm>
#include <map>
#include <set>

#include "backups.h"
#include "commands/commands.h"
#include "common/unique_handle.h"
#include "console.h"
#include "digest.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "progress_bar.h"
#include "text.h"

namespace vxcli {

namespace {

struct CheckOptions {
  bool json = false;
  bool repair = false;
};

struct DamagedArchive {
  std::string name;
  std::vector<LONGLONG> ids;
  std::string reason;
};

struct MissingArchive {
  LONGLONG id = 0;
  std::string path;
  std::string archive;
  bool removed = false;
};

struct Findings {
  std::string folder;
  size_t backups = 0;
  size_t archives = 0;
  std::vector<DamagedArchive> damaged;
  std::vector<std::string> orphans;
  std::vector<MissingArchive> missing;
  std::vector<std::string> leftovers;

  size_t Problems() const {
    size_t unrepaired = static_cast<size_t>(
        std::count_if(missing.begin(), missing.end(), [](const MissingArchive& m) { return !m.removed; }));
    return damaged.size() + orphans.size() + unrepaired + leftovers.size();
  }
};

struct FolderEntry {
  std::string name;
  ULONGLONG size = 0;
  bool isFolder = false;
};

// A directory search, closed when it goes.
class Search {
 public:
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
    entries.push_back(std::move(entry));
  } while (search.Next(data));
  return entries;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

bool IsIndexFile(const std::string& name) { return Lower(name).rfind("bakdb.db", 0) == 0; }

// Reads pack.ovzip into memory piece by piece and compares its CRC-32 with
// the one the archive is named after. Empty when all is well, else why not.
std::string VerifyContent(const Context& context, const WString& archive, uint32_t expectedCrc,
                          const std::string& password, ProgressBar& bar, ULONGLONG& done, ULONGLONG archiveSize,
                          ULONGLONG total) {
  ComPtr<IQVUnzip> reader;
  if (FAILED(context.Module().Create(IID_IQVUnzip, reader.PutVoid()))) return "no archive reader could be created";
  if (FAILED(reader->Open(archive.c_str(), password.c_str())))
    return "it cannot be opened as an archive under the archive password";
  if (!reader->FindFirst(TEXT("pack.ovzip"))) return "it holds no pack.ovzip";
  ULONGLONG size = 0;
  reader->GetItemSize(&size);
  constexpr ULONG kPiece = 1 << 20;
  std::vector<unsigned char> buffer(kPiece);
  uint32_t crc = 0;
  ULONGLONG remaining = size;
  ULONGLONG start = done;
  for (;;) {
    HRESULT result = reader->ExtractToBuffer(buffer.data(), kPiece, nullptr);
    if (FAILED(result)) return "pack.ovzip cannot be extracted (" + Describe(Operation::Extract, result) + ")";
    // A piece fills the buffer unless it is the item's last.
    ULONGLONG piece = result == S_OK ? remaining : kPiece;
    if (piece > remaining || piece > kPiece) return "pack.ovzip is not of the size its archive records";
    crc = ContinueCrc32(crc, buffer.data(), static_cast<size_t>(piece));
    remaining -= piece;
    // The bar counts archive bytes; this archive's share moves with its content.
    bar.UpdatePart(start, archiveSize, size - remaining, size, total > 0 ? total : 1);
    if (result == S_OK) break;
  }
  if (crc != expectedCrc)
    return "pack.ovzip does not match its CRC-32 (recorded " + HexCrc(expectedCrc) + ", read " + HexCrc(crc) + ")";
  return std::string();
}

std::string Count(size_t count, const char* thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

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
  size_t problems = found.Problems();
  text += problems == 0 ? "No problems found.\n" : Count(problems, "problem") + " found.\n";
  Out(text);
}

void PrintJson(const Findings& found) {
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
  root.Set("problems", JsonValue::Unsigned(found.Problems()));
  Out(root.Serialize());
}

int RunCheck(Context& context, const CheckOptions& options) {
  Store store;
  if (!store.Open(context)) return kExitFailed;
  WString folder = QuarantineFolder();
  Findings found;
  found.folder = HostPath(folder);

  LONGLONG lastSeen = 0;
  std::vector<ListedBackup> listed = ListBackups(store, &lastSeen);
  found.backups = listed.size();
  std::set<LONGLONG> delivered;
  std::map<std::string, std::vector<const ListedBackup*>> byArchive;
  for (const auto& backup : listed) {
    delivered.insert(backup.id);
    byArchive[ArchiveName(backup.summary.md5, backup.summary.crc32)].push_back(&backup);
  }
  found.archives = byArchive.size();

  // The finder skips rows whose archive is gone. Row ids are assigned in
  // rising order, and the walk met the largest one, so every id below it
  // that was not delivered is asked for by itself.
  std::set<std::string> namedByRows;
  for (const auto& [name, backups] : byArchive) namedByRows.insert(name);
  for (LONGLONG id = 1; id <= lastSeen; ++id) {
    if (delivered.count(id) != 0) continue;
    BackupSummary summary = {};
    WString path;
    if (FAILED(LookUpSummary(store, id, summary, path))) continue;
    std::string archive = ArchiveName(summary.md5, summary.crc32);
    namedByRows.insert(archive);
    found.missing.push_back({id, HostPath(path), archive, false});
  }

  std::vector<FolderEntry> entries = ListFolder(folder);
  std::map<std::string, ULONGLONG> archiveSizes;
  for (const auto& entry : entries) {
    if (!entry.isFolder && IsArchiveName(entry.name)) {
      archiveSizes[Lower(entry.name)] = entry.size;
      if (namedByRows.count(Lower(entry.name)) == 0) found.orphans.push_back(entry.name);
    } else if (entry.isFolder || !IsIndexFile(entry.name)) {
      found.leftovers.push_back(entry.name + (entry.isFolder ? "/" : ""));
    }
  }

  ULONGLONG total = 0;
  for (const auto& [name, backups] : byArchive) total += archiveSizes.count(name) ? archiveSizes[name] : 0;
  std::string password = ArchivePassword();
  {
    ProgressBar bar;
    ULONGLONG done = 0;
    for (const auto& [name, backups] : byArchive) {
      bar.SetLabel(name);
      std::vector<LONGLONG> ids;
      for (const ListedBackup* backup : backups) ids.push_back(backup->id);
      // The info entry must load (GetRecord), and the content must match.
      BackupRecord record = {};
      WString rowPath;
      HRESULT result = LookUpRecord(store, backups.front()->id, record, rowPath);
      std::string reason;
      if (FAILED(result)) {
        reason = "its record cannot be read (" + Describe(Operation::Lookup, result) + ")";
      } else {
        reason = VerifyContent(context, JoinModulePath(folder, FromUtf8(name)), backups.front()->summary.crc32,
                               password, bar, done, archiveSizes.count(name) ? archiveSizes[name] : 0, total);
      }
      done += archiveSizes.count(name) ? archiveSizes[name] : 0;
      bar.Update(done, total > 0 ? total : 1);
      if (!reason.empty()) found.damaged.push_back({name, ids, reason});
    }
  }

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
  }

  if (options.json) {
    PrintJson(found);
  } else {
    PrintFindings(found);
  }
  return found.Problems() == 0 ? kExitOk : kExitFailed;
}

}  // namespace

void AddCheckCommand(CLI::App& app, Context& context) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* command = app.add_subcommand("check", "Check the integrity of the whole quarantine");
  command->add_flag("--json", options->json, "Print the findings as a JSON object");
  command->add_flag("--repair", options->repair,
                    "Remove the backups whose archive is gone (nothing else; archives are never deleted)");
  command->footer(
      "Every listed backup's archive must open under the archive password and its content must match its\n"
      "CRC-32 (read into memory, nothing is written). Also reported: archives that no backup names, backups\n"
      "whose archive is gone, and leftover files. Exits 1 when anything is wrong.\n"
      "Example:\n  vxbak check --repair");
  OnChosen(command, context, options, RunCheck);
}

}  // namespace vxcli
