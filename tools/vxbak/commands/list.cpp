// vxbak list [--json] [--wide] [--utc] [--threat GLOB] [--path GLOB]
//            [--since WHEN] [--until WHEN] [--md5 HEX] [--sha256 HEX]
#include <algorithm>
#include <map>

#include "backup_content.h"
#include "backups.h"
#include "commands/commands.h"
#include "commands/documents.h"
#include "console.h"
#include "content_hash.h"
#include "digest.h"
#include "glob.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "table.h"
#include "text.h"
#include "time_text.h"

namespace vxcli {

namespace {

// The options as typed. An empty text means that the filter was not given, so `--threat ''`
// filters nothing. ParseFilters converts the times and digests into Filters, while the two
// patterns are used from here as they are.
struct ListOptions {
  bool json = false;
  bool wide = false;
  bool utc = false;
  std::string threat;
  std::string path;
  std::string since;
  std::string until;
  std::string md5;
  std::string sha256;
};

// The filters as parsed from the options; each one given must hold.
struct Filters {
  // Together the bounds form a half-open range: a backup made exactly at `since` is listed, one
  // made exactly at `until` is not.
  std::optional<ULONGLONG> since;  // FILETIME values, UTC
  std::optional<ULONGLONG> until;
  // A separate flag, because no value of the 16 bytes can stand for "not given".
  bool md5Given = false;
  uint8_t md5[16] = {};
  std::string sha256;  // lower-case hex; empty: not given

  // Needs the options as well, since the two patterns have no parsed form in Filters. RunList uses
  // the answer to choose its message when there is nothing to show.
  bool Any(const ListOptions& o) const {
    return !o.threat.empty() || !o.path.empty() || since || until || md5Given || !sha256.empty();
  }
};

// Reads the filter options; false after a usage message.
bool ParseFilters(const ListOptions& options, Filters& filters, int& exitCode) {
  // Shared by the messages for --since and --until, so that both explain the accepted forms in the
  // same words.
  const char* moments =
      "give a date (2026-12-18), a local time ('2026-12-18 21:44'), a UTC time "
      "(2026-12-18T20:44:00Z) or an age (30m, 12h, 7d, 2w)";
  ULONGLONG moment = 0;
  if (!options.since.empty()) {
    // The `false` asks for no whole-day treatment: a date alone stands for the start of that day,
    // so the day itself is included.
    if (!ParseMoment(options.since, false, moment)) {
      exitCode = ReportUsageError("--since " + options.since + ": not a time; " + moments);
      return false;
    }
    filters.since = moment;
  }
  if (!options.until.empty()) {
    // A day given alone counts whole.
    if (!ParseMoment(options.until, true, moment)) {
      exitCode = ReportUsageError("--until " + options.until + ": not a time; " + moments);
      return false;
    }
    filters.until = moment;
  }
  if (!options.md5.empty()) {
    if (!ParseHexBytes(options.md5, filters.md5, 16)) {
      exitCode = ReportUsageError("--md5 " + options.md5 + ": an MD5 digest is 32 hexadecimal digits");
      return false;
    }
    filters.md5Given = true;
  }
  if (!options.sha256.empty()) {
    uint8_t digest[32];
    if (!ParseHexBytes(options.sha256, digest, 32)) {
      exitCode = ReportUsageError("--sha256 " + options.sha256 + ": a SHA-256 digest is 64 hexadecimal digits");
      return false;
    }
    // Turned back into text from the bytes and not kept as typed, so that digits given in upper
    // case still equal the digests from ContentSha256 in a plain string comparison.
    filters.sha256 = HexBytes(digest, 32);
  }
  return true;
}

// The filters that the index row alone decides.
bool RowMatches(const ListedBackup& backup, const ListOptions& options, const Filters& filters) {
  // Both patterns are matched against the text that the table prints, the threat name as FieldText
  // gives it and the path in the host's form, so a user can copy a pattern from the output.
  if (!options.threat.empty() && !GlobMatches(options.threat, FieldText(backup.summary.trojan_name, 64))) return false;
  if (!options.path.empty() && !GlobMatches(options.path, HostPath(backup.path))) return false;
  ULONGLONG time = FileTimeValue(backup.summary.backup_time);
  // With --since 10:00 and --until 11:00, a backup of 10:00 passes both tests and one of 11:00
  // fails the second. Two adjoining ranges thus share no backup and leave no gap.
  if (filters.since && time < *filters.since) return false;
  if (filters.until && time >= *filters.until) return false;
  if (filters.md5Given && !std::equal(filters.md5, filters.md5 + 16, backup.summary.md5)) return false;
  return true;
}

// The SHA-256 of each archive's content among `backups`, read from the
// archives (one reading per archive). A backup whose content cannot be read
// is reported and does not match.
std::map<std::string, std::string> ContentSha256(const Context& context, const std::vector<ListedBackup>& backups) {
  // Keyed by archive name, so backups of one content count once: three backups of which two share
  // MD5 and CRC-32 give two readings. emplace keeps the first backup of each archive, which is the
  // one a failure names. The pointers refer into `backups`, which must stay unchanged during the
  // loop.
  std::map<std::string, const ListedBackup*> archives;
  for (const auto& backup : backups) archives.emplace(ArchiveName(backup.summary.md5, backup.summary.crc32), &backup);
  std::map<std::string, std::string> digests;
  ProgressBar bar;
  size_t index = 0;
  for (const auto& [name, backup] : archives) {
    bar.SetLabel(name);
    BackupContent content;
    ContentHashes hashes;
    std::string subject = "backup " + std::to_string(backup->id);
    // Reading starts only if the archive opened and the hash state is usable. When the second test
    // fails, `content` has no error text, and the message below falls back to "not enough memory".
    bool ok = content.Open(context, backup->summary.md5, backup->summary.crc32) && hashes.Valid();
    if (ok) {
      ULONGLONG read = 0;
      ULONGLONG size = content.Size();
      // The content is hashed piece by piece as it is read, so a large file is not held in memory
      // here. `read` adds up the pieces to move the bar within this archive's share.
      ok = content.Read(
          [&](const unsigned char* data, size_t length) {
            hashes.Add(data, length);
            read += length;
            bar.UpdatePart(index, 1, read, size, archives.size());
            return true;
          },
          nullptr);
    }
    // Counted before the failure is handled, so that an unreadable archive also moves the bar on
    // and it still reaches its end.
    ++index;
    bar.Update(index, archives.size());
    // Leaving the loop body here adds no entry to `digests`. The caller takes a missing entry as
    // no match, so all backups that share this archive drop out after the one message.
    if (!ok) {
      bar.Print(Stream::Err, "vxbak: " + subject + ": " +
                                 (content.Error().empty() ? std::string("not enough memory") : content.Error()) +
                                 "; it is left out of the list\n");
      continue;
    }
    std::string sha1;
    // Finish gives both digests; the SHA-1 is not needed and is dropped. The map entry is first
    // created here, so a name found in `digests` stands for content that was read to its end.
    hashes.Finish(digests[name], sha1);
  }
  return digests;
}

// Filters from cheap to costly: the index rows first, then the archives' content if a SHA-256 was
// given. Sizes are looked up last, for the backups that remain.
int RunList(Context& context, const ListOptions& options) {
  Filters filters;
  int usage = kExitUsage;
  if (!ParseFilters(options, filters, usage)) return usage;
  Store store;
  if (!store.Open(context)) return kExitFailed;
  std::vector<ListedBackup> all;
  HRESULT walk = ListBackups(store, all);
  if (FAILED(walk)) {
    ReportFailure("list", Operation::Lookup, walk);
    return kExitFailed;
  }
  bool filtered = filters.Any(options);

  std::vector<ListedBackup> backups;
  for (auto& backup : all) {
    // Moving a backup out empties the element but does not shorten `all`. Its length still tells,
    // at the end, an empty quarantine from filters that matched nothing.
    if (RowMatches(backup, options, filters)) backups.push_back(std::move(backup));
  }
  // Comes after the row filters so that as few archives as possible are read: with --since 7d,
  // just those of the last week's matching backups.
  if (!filters.sha256.empty()) {
    // The index knows no SHA-256: each remaining archive is read.
    std::map<std::string, std::string> digests = ContentSha256(context, backups);
    // A digest that is missing and one that differs are treated alike. Listing an unreadable
    // backup would claim a match that nobody has checked.
    backups.erase(std::remove_if(backups.begin(), backups.end(),
                                 [&](const ListedBackup& backup) {
                                   auto found = digests.find(ArchiveName(backup.summary.md5, backup.summary.crc32));
                                   return found == digests.end() || found->second != filters.sha256;
                                 }),
                  backups.end());
  }

  // The file's size is in the archive's record; backups of one content share
  // an archive, so each is opened once.
  std::map<std::string, std::optional<ULONGLONG>> sizes;
  // Gives the size of the backed-up file, or nothing when its record cannot be read. It works on
  // demand, so an output that ends before any row is printed opens no archive for it.
  auto sizeOf = [&](const ListedBackup& backup) -> std::optional<ULONGLONG> {
    std::string archive = ArchiveName(backup.summary.md5, backup.summary.crc32);
    auto found = sizes.find(archive);
    if (found != sizes.end()) return found->second;
    BackupRecord record = {};
    WString path;
    std::optional<ULONGLONG> size;
    if (SUCCEEDED(LookUpRecord(store, backup.id, record, path))) size = FileSize(record);
    // A failed lookup is stored as well, as an empty value. Other backups of the same archive then
    // get that answer at once, without another attempt to open it.
    sizes[archive] = size;
    return size;
  };

  // Handled before the test for an empty list, so that a script gets an empty array and not a
  // sentence. --wide and --utc have no effect on this form.
  if (options.json) {
    JsonValue list = JsonValue::Array();
    for (const auto& backup : backups) list.Push(ListItemJson(backup, sizeOf(backup)));
    Out(list.Serialize());
    return kExitOk;
  }

  // Also guards the code below, which takes the first row's zone and needs at least one backup.
  // "No backup matches" is said only if the quarantine does hold some; an empty one is called
  // empty even when filters were given.
  if (backups.empty()) {
    Out(filtered && !all.empty() ? "No backup matches.\n" : "The quarantine holds no backups.\n");
    return kExitOk;
  }
  // The zone is named once in the heading when every row shares it (the
  // usual case), else beside each time (rows on both sides of a change to
  // summer time).
  std::string zone = options.utc ? "UTC" : ZoneText(backups.front().summary.backup_time);
  // An empty `zone` is the sign for mixed offsets. One winter row and one summer row are enough to
  // clear it, and both the heading and the time cells below follow it.
  for (const auto& backup : backups) {
    if (!options.utc && ZoneText(backup.summary.backup_time) != zone) zone.clear();
  }
  // The order must be that of the cells pushed for each row below. Ids, times, levels and sizes
  // are kept whole; a narrow terminal shortens the threat at its end and the path at its start, so
  // that the file's name stays visible.
  std::vector<Column> columns = {
      {"ID", true, Elide::Never, 0},
      {zone.empty() ? "BACKED UP" : "BACKED UP (" + zone + ")", false, Elide::Never, 0},
      {"THREAT", false, Elide::End, 8},
      {"LEVEL", true, Elide::Never, 0},
      {"SIZE", true, Elide::Never, 0},
      {"PATH", false, Elide::Start, 12},
  };
  std::vector<std::vector<std::string>> rows;
  for (const auto& backup : backups) {
    std::optional<ULONGLONG> size = sizeOf(backup);
    const FILETIME& time = backup.summary.backup_time;
    // With a common zone the cell holds the clock time alone, as the heading names the zone;
    // otherwise each time carries its own. A size that could not be read shows as "?", where the
    // JSON has null.
    rows.push_back({std::to_string(backup.id), zone.empty() ? LocalTimeText(time) : ClockText(time, options.utc),
                    FieldText(backup.summary.trojan_name, 64), std::to_string(backup.summary.level),
                    size ? ByteCountText(*size) : "?", HostPath(backup.path)});
  }
  // Zero stands for no limit, so --wide leaves nothing shortened.
  size_t width = options.wide ? 0 : static_cast<size_t>(TerminalWidth(Stream::Out));
  Out(RenderTable(columns, rows, width));
  return kExitOk;
}

}  // namespace

// The time is in UTC and the digests are in hexadecimal whatever the options of the table say, so
// that readers of the JSON can rely on one form. The key `size` is present even when the size is
// unknown, with null as its value.
JsonValue ListItemJson(const ListedBackup& backup, std::optional<ULONGLONG> size) {
  JsonValue item = JsonValue::Object();
  item.Set("id", JsonValue::Number(backup.id));
  item.Set("backup_time", JsonValue::String(UtcIsoText(backup.summary.backup_time)));
  item.Set("threat", JsonValue::String(FieldText(backup.summary.trojan_name, 64)));
  item.Set("level", JsonValue::Number(backup.summary.level));
  // Written as an unsigned number because the size is an unsigned 64-bit value.
  item.Set("size", size ? JsonValue::Unsigned(*size) : JsonValue::Null());
  item.Set("path", JsonValue::String(HostPath(backup.path)));
  item.Set("md5", JsonValue::String(HexBytes(backup.summary.md5, 16)));
  item.Set("crc32", JsonValue::String(HexCrc(backup.summary.crc32)));
  return item;
}

// The parser stores the filter values as plain text without checking them. ParseFilters does that
// when the command runs, which lets its messages show the accepted forms.
void AddListCommand(CLI::App& app, Context& context) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* command = app.add_subcommand("list", "List every backup: id, time, threat, level, size, path");
  command->add_flag("--json", options->json, "Print the list as a JSON array");
  command->add_flag("--wide", options->wide, "Print whole paths and names, however wide the terminal");
  command->add_flag("--utc", options->utc, "Show times in UTC instead of the local time zone");
  command->add_option("--threat", options->threat, "Only backups whose threat name matches GLOB (* ? [..])")
      ->type_name("GLOB");
  command->add_option("--path", options->path, "Only backups whose path matches GLOB ('*' crosses folders)")
      ->type_name("GLOB");
  command->add_option("--since", options->since, "Only backups made at or after WHEN (2026-12-18, 7d, ...)")
      ->type_name("WHEN");
  command->add_option("--until", options->until, "Only backups made before WHEN (a day given alone counts whole)")
      ->type_name("WHEN");
  command->add_option("--md5", options->md5, "Only backups of the content with this MD5")->type_name("HEX");
  command
      ->add_option("--sha256", options->sha256,
                   "Only backups of the content with this SHA-256 (read from each archive: slow)")
      ->type_name("HEX");
  command->footer(
      "Times are local in the table, their offset from UTC in the heading (UTC with --utc), and UTC\n"
      "(ISO 8601) in JSON.\n"
      "The filters combine: a backup is listed when it meets every one given. WHEN is a date (2026-12-18,\n"
      "local), a local time ('2026-12-18 21:44'), a UTC time (2026-12-18T20:44:00Z) or an age before now\n"
      "(30m, 12h, 7d, 2w). Patterns ignore the case of A-Z. Backups whose archive is missing are not\n"
      "listed; 'vxbak check' finds them.\n"
      "Examples:\n  vxbak list --threat 'Trojan.*' --since 7d\n  vxbak list --json");
  OnChosen(command, context, options, RunList);
}

}  // namespace vxcli
