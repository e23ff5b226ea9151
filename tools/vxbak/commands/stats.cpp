// vxbak stats [--json] [--utc]: what the quarantine holds, in figures.
#include <algorithm>
#include <map>

#include "backups.h"
#include "commands/commands.h"
#include "commands/documents.h"
#include "console.h"
#include "digest.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "settings.h"
#include "table.h"
#include "text.h"
#include "time_text.h"

namespace vxcli {

namespace {

// The flags of AddStatsCommand write straight into these members. utc matters to the printed text
// alone: MomentJson writes its times with UtcIsoText whatever utc holds.
struct StatsOptions {
  bool json = false;
  bool utc = false;
};

// bytes counts a shared archive's content once per backup, so the threats together can exceed
// Figures::contentBytes. Two backups of one 10 KiB file add 20 KiB here and 10 KiB there.
struct ThreatFigures {
  std::string name;
  size_t backups = 0;
  ULONGLONG bytes = 0;  // the content of its backups
};

// oldest and newest point into the vector given to Gather, so that vector must outlive the figures
// and stay unchanged. Both are null exactly when there are no backups.
struct Figures {
  std::string folder;
  size_t backups = 0;
  size_t archives = 0;
  ULONGLONG archiveBytes = 0;  // the archive files, each counted once
  ULONGLONG contentBytes = 0;  // the content they hold, each archive once
  size_t unreadable = 0;       // archives whose record cannot be read: sizes unknown
  const ListedBackup* oldest = nullptr;
  const ListedBackup* newest = nullptr;
  std::vector<ThreatFigures> threats;
};

// One pass over the backups fills three kinds of figures: per archive at its first backup, per
// threat at each backup, and the two ends of the time range.
Figures Gather(const Store& store, const std::vector<ListedBackup>& backups) {
  Figures figures;
  figures.folder = HostPath(QuarantineFolder());
  figures.backups = backups.size();
  // The sizes come from each archive's record, read once per archive.
  std::map<std::string, std::optional<BackupRecord>> records;
  std::map<std::string, ThreatFigures> threats;
  for (const auto& backup : backups) {
    std::string archive = ArchiveName(backup.summary.md5, backup.summary.crc32);
    // The name is built from the content's MD5 and CRC-32, so backups that share an archive meet
    // in one entry. A failed lookup is stored too, as an empty optional: it is not tried again,
    // and unreadable counts archives rather than backups.
    auto found = records.find(archive);
    if (found == records.end()) {
      BackupRecord record = {};
      WString path;
      std::optional<BackupRecord> read;
      if (SUCCEEDED(LookUpRecord(store, backup.id, record, path))) read = record;
      found = records.emplace(archive, read).first;
      if (read) {
        figures.archiveBytes += ArchiveSize(*read);
        figures.contentBytes += FileSize(*read);
      } else {
        ++figures.unreadable;
      }
    }
    std::string threat = FieldText(backup.summary.trojan_name, 64);
    ThreatFigures& t = threats[threat];
    t.name = threat;
    ++t.backups;
    // A backup whose archive is unreadable still counts in t.backups but adds no bytes, so a
    // threat can show several backups with a size of 0.
    if (found->second) t.bytes += FileSize(*found->second);
    ULONGLONG time = FileTimeValue(backup.summary.backup_time);
    // Strict comparisons here and below let the first listed backup win when several have the same
    // time.
    if (figures.oldest == nullptr || time < FileTimeValue(figures.oldest->summary.backup_time))
      figures.oldest = &backup;
    if (figures.newest == nullptr || time > FileTimeValue(figures.newest->summary.backup_time))
      figures.newest = &backup;
  }
  // Unreadable archives have an entry as well: with 5 archives, 1 of them unreadable, this gives 5
  // while the byte sums cover 4.
  figures.archives = records.size();
  for (auto& [name, t] : threats) figures.threats.push_back(std::move(t));
  // The most frequent threats first; ties by name.
  std::sort(figures.threats.begin(), figures.threats.end(), [](const ThreatFigures& a, const ThreatFigures& b) {
    return a.backups != b.backups ? a.backups > b.backups : a.name < b.name;
  });
  return figures;
}

// An empty quarantine gives null rather than a missing member, so the JSON has the same keys in
// both cases.
JsonValue MomentJson(const ListedBackup* backup) {
  if (backup == nullptr) return JsonValue::Null();
  return JsonValue::Object()
      .Set("id", JsonValue::Number(backup->id))
      .Set("backup_time", JsonValue::String(UtcIsoText(backup->summary.backup_time)));
}

// These member names serve both `--json` and the console's stats answer, which adds per_day to
// this object. Renaming one changes both. Sizes stay plain byte numbers, unlike in PrintText.
JsonValue FiguresJson(const Figures& f) {
  JsonValue root = JsonValue::Object();
  root.Set("quarantine", JsonValue::String(f.folder));
  root.Set("backups", JsonValue::Unsigned(f.backups));
  root.Set("archives", JsonValue::Unsigned(f.archives));
  root.Set("archive_bytes", JsonValue::Unsigned(f.archiveBytes));
  root.Set("content_bytes", JsonValue::Unsigned(f.contentBytes));
  root.Set("unreadable_archives", JsonValue::Unsigned(f.unreadable));
  root.Set("oldest", MomentJson(f.oldest));
  root.Set("newest", MomentJson(f.newest));
  JsonValue threats = JsonValue::Array();
  for (const auto& t : f.threats) {
    threats.Push(JsonValue::Object()
                     .Set("threat", JsonValue::String(t.name))
                     .Set("backups", JsonValue::Unsigned(t.backups))
                     .Set("bytes", JsonValue::Unsigned(t.bytes)));
  }
  root.Set("threats", std::move(threats));
  return root;
}

// Gives "1 archive" but "0 archives" and "2 archives"; it suits words that take a plain "s".
std::string Plural(size_t count, const char* thing) {
  return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

void PrintText(const Figures& f, bool utc) {
  std::string text = "Quarantine:  " + EscapeControls(f.folder) + "\n";
  text += "Backups:     " + Plural(f.backups, "backup") + " in " + Plural(f.archives, "archive") + "\n";
  text += "Held:        " + ByteCountText(f.archiveBytes) + " in archives, holding " + ByteCountText(f.contentBytes) +
          " of content\n";
  if (f.unreadable > 0)
    text += "Unreadable:  " + Plural(f.unreadable, "archive") +
            " whose record cannot be read (not counted above); "
            "'vxbak check' examines them\n";
  // Gather sets oldest and newest on the same first backup, so testing one covers both.
  if (f.oldest != nullptr) {
    text += "Oldest:      " + TimeText(f.oldest->summary.backup_time, utc) + " (backup " +
            std::to_string(f.oldest->id) + ")\n";
    text += "Newest:      " + TimeText(f.newest->summary.backup_time, utc) + " (backup " +
            std::to_string(f.newest->id) + ")\n";
  }
  Out(text);
  if (f.threats.empty()) return;
  std::vector<Column> columns = {
      {"THREAT", false, Elide::End, 12}, {"BACKUPS", true, Elide::Never, 0}, {"SIZE", true, Elide::Never, 0}};
  std::vector<std::vector<std::string>> rows;
  for (const auto& t : f.threats) rows.push_back({t.name, std::to_string(t.backups), ByteCountText(t.bytes)});
  Out("\n" + RenderTable(columns, rows, static_cast<size_t>(TerminalWidth(Stream::Out))));
}

// The quarantine's figures, printed as text or handed over as JSON.
int RunStatsWork(Context& context, const StatsOptions* text, std::optional<JsonValue>& document) {
  Store store;
  if (!store.Open(context)) return kExitFailed;
  std::vector<ListedBackup> backups;
  HRESULT walk = ListBackups(store, backups);
  if (FAILED(walk)) {
    ReportFailure("stats", Operation::Lookup, walk);
    return kExitFailed;
  }
  Figures figures = Gather(store, backups);
  if (text != nullptr) {
    PrintText(figures, text->utc);
  } else {
    document = FiguresJson(figures);
  }
  return kExitOk;
}

// With --json the work gets a null pointer and hands back a document. After a failure that
// document is empty, so standard output gets no half answer and the exit code alone is passed on.
int RunStats(Context& context, const StatsOptions& options) {
  std::optional<JsonValue> figures;
  int exitCode = RunStatsWork(context, options.json ? nullptr : &options, figures);
  if (figures) Out(figures->Serialize());
  return exitCode;
}

}  // namespace

int StatsDocument(Context& context, std::optional<JsonValue>& document) {
  return RunStatsWork(context, nullptr, document);
}

// CLI11 binds a flag by reference and writes it while parsing, after this function has returned.
// The options therefore live in a shared_ptr: a local object would be gone by then.
void AddStatsCommand(CLI::App& app, Context& context) {
  auto options = std::make_shared<StatsOptions>();
  CLI::App* command = app.add_subcommand("stats", "Sum up the quarantine: backups, archives, bytes, threats");
  command->add_flag("--json", options->json, "Print the figures as a JSON object");
  command->add_flag("--utc", options->utc, "Show times in UTC instead of the local time zone");
  command->footer(
      "Backups of identical content share one archive: bytes held count each archive once, and each\n"
      "threat's size counts the content of each of its backups. Backups whose archive is missing are not\n"
      "counted; 'vxbak check' finds them.\n"
      "Example:\n  vxbak stats --json");
  OnChosen(command, context, options, RunStats);
}

}  // namespace vxcli
