// vxbak show ID [--json] [--hashes]
#include <algorithm>
#include <cstdio>

#include "arguments.h"
#include "backup_content.h"
#include "backups.h"
#include "commands/commands.h"
#include "commands/documents.h"
#include "console.h"
#include "content_hash.h"
#include "digest.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "text.h"
#include "time_text.h"

namespace vxcli {

namespace {

// Shows what is known of one backup, as aligned text or as a JSON object. GatherShown reads the
// store and collects everything in a Shown, or reports the failure and returns false. RunShow and
// ShowDocument both start from it, and ShownJson builds the JSON for both. Two sources are kept
// apart throughout: the backup's own row, and the archive's record, which belongs to the first
// backup of the same content. The content's hashes are computed only on request, as that means
// reading the archive.
struct ShowOptions {
  LONGLONG id = 0;
  bool json = false;
  bool hashes = false;
  bool utc = false;
};

// Eight hexadecimal digits with leading zeros, so 0x20 becomes 0x00000020. That is 10 characters
// and the terminator, which fit the buffer.
std::string AttributesText(DWORD attributes) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(attributes));
  return text;
}

// Joins with a comma and a space: 3 and 9 give "3, 9". An empty list gives an empty text, which
// RunShow replaces with words of its own.
std::string IdList(const std::vector<LONGLONG>& ids) {
  std::string text;
  for (size_t i = 0; i < ids.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(ids[i]);
  return text;
}

// Compares the same two digests from which ArchiveName builds the archive's name, so equal content
// here means a shared archive.
bool SameContent(const BackupSummary& a, const BackupSummary& b) {
  return a.crc32 == b.crc32 && std::equal(a.md5, a.md5 + 16, b.md5);
}

// The content's SHA-256 and SHA-1, read from the archive. False with a
// message on standard error.
bool ComputeHashes(const Context& context, LONGLONG id, const BackupSummary& row, std::string& sha256,
                   std::string& sha1) {
  std::string subject = "backup " + std::to_string(id);
  BackupContent content;
  // The archive is found by the row's digests, not by the id, so backups of the same content get
  // the same hashes.
  if (!content.Open(context, row.md5, row.crc32)) {
    ReportError(subject + ": " + content.Error());
    return false;
  }
  ContentHashes hashes;
  // Checked before the read, so a lack of memory is reported without going through the archive
  // first.
  if (!hashes.Valid()) {
    ReportError(subject + ": the digests cannot be computed: not enough memory");
    return false;
  }
  bool read = false;
  {
    // The block removes the bar before a read error is printed.
    ProgressBar bar;
    bar.SetLabel(subject);
    read = content.Read(
        [&hashes](const unsigned char* data, size_t length) {
          hashes.Add(data, length);
          return true;
        },
        &bar);
  }
  if (!read) {
    ReportError(subject + ": " + content.Error());
    return false;
  }
  // Reached only after a complete read. On the failing paths above, the two output strings are
  // left as they were.
  hashes.Finish(sha256, sha1);
  return true;
}

// What show tells of one backup.
struct Shown {
  LONGLONG id = 0;
  // Remembers whether hashes were asked for, so that ShownJson can leave the keys out instead of
  // writing empty values.
  bool hashes = false;
  // This backup's own data. The record below may carry another path, time, threat and level,
  // because it was written for the first backup of the content.
  BackupSummary row = {};
  WString rowPath;
  BackupRecord record = {};
  std::string archive;
  std::string recordPath;
  // Ids of the other backups with the same content; this backup's own id is not among them.
  std::vector<LONGLONG> sharing;
  std::string sha256;
  std::string sha1;
};

// False after a message.
bool GatherShown(Context& context, LONGLONG id, bool withHashes, Shown& shown) {
  // The store is local to this function, so whatever the output needs must be in shown before it
  // returns.
  Store store;
  if (!store.Open(context)) return false;
  std::string subject = "backup " + std::to_string(id);
  shown.id = id;
  shown.hashes = withHashes;
  // The row is this backup's own: its threat, level and time. The archive's
  // record describes the first backup of the same content.
  BackupSummary& row = shown.row;
  HRESULT result = LookUpSummary(store, id, row, shown.rowPath);
  if (FAILED(result)) {
    ReportFailure(subject, Operation::Lookup, result);
    return false;
  }
  // The record's lookup also gives a path, which is not needed: shown.rowPath already has it from
  // the summary's lookup.
  WString ignored;
  result = LookUpRecord(store, id, shown.record, ignored);
  if (FAILED(result)) {
    ReportFailure(subject, Operation::Lookup, result);
    return false;
  }
  shown.archive = ArchiveName(row.md5, row.crc32);
  shown.recordPath = HostPath(FromUtf8(FieldText(shown.record.path, 260)));

  // The other backups of the same content share the archive.
  std::vector<ListedBackup> backups;
  result = ListBackups(store, backups);
  if (FAILED(result)) {
    ReportFailure(subject, Operation::Lookup, result);
    return false;
  }
  for (const auto& backup : backups) {
    // With 3, 5 and 9 holding the same content, showing 5 collects 3 and 9. The id test is needed
    // because the listing includes the backup itself.
    if (backup.id != id && SameContent(backup.summary, row)) shown.sharing.push_back(backup.id);
  }
  // The hashes come last because they are the slow part: a bad id or an unreadable row has already
  // ended the call by now.
  return !withHashes || ComputeHashes(context, id, row, shown.sha256, shown.sha1);
}

// Builds the document for both --json and ShowDocument. The top level mixes the two sources: path,
// time, threat, level and digests come from the row, while the file's details and sizes come from
// the record. The record's own time, threat and level go into archive_record, so they cannot be
// mistaken for this backup's.
JsonValue ShownJson(const Shown& shown) {
  const BackupSummary& row = shown.row;
  const BackupRecord& record = shown.record;
  const WString& rowPath = shown.rowPath;
  const std::string& archive = shown.archive;
  const std::string& recordPath = shown.recordPath;
  JsonValue item = JsonValue::Object();
  item.Set("id", JsonValue::Number(shown.id));
  item.Set("path", JsonValue::String(HostPath(rowPath)));
  // Times in the JSON are UTC whatever --utc says; that flag affects only the text output.
  item.Set("backup_time", JsonValue::String(UtcIsoText(row.backup_time)));
  item.Set("threat", JsonValue::String(FieldText(row.trojan_name, 64)));
  item.Set("level", JsonValue::Number(row.level));
  // The index keeps no such flag: it belongs to the digests that name the archive.
  item.Set("digests_from_caller", JsonValue::Bool(record.hash_flag != 0));
  item.Set("md5", JsonValue::String(HexBytes(row.md5, 16)));
  item.Set("crc32", JsonValue::String(HexCrc(row.crc32)));
  item.Set("original_path", JsonValue::String(recordPath));
  item.Set("file", JsonValue::String(FieldText(record.file, 260)));
  // A plain number here, whereas the text output shows the same value in hexadecimal.
  item.Set("attributes", JsonValue::Unsigned(record.file_attributes));
  item.Set("created", JsonValue::String(UtcIsoText(record.create_time)));
  item.Set("accessed", JsonValue::String(UtcIsoText(record.last_access_time)));
  item.Set("modified", JsonValue::String(UtcIsoText(record.last_write_time)));
  item.Set("size", JsonValue::Unsigned(FileSize(record)));
  item.Set("archive", JsonValue::String(archive));
  item.Set("archive_size", JsonValue::Unsigned(ArchiveSize(record)));
  // Added after the documented keys: the archive record's own values and
  // the backups that share the archive.
  item.Set("archive_record", JsonValue::Object()
                                 .Set("backup_time", JsonValue::String(UtcIsoText(record.backup_time)))
                                 .Set("threat", JsonValue::String(FieldText(record.trojan_name, 64)))
                                 .Set("level", JsonValue::Number(record.level)));
  JsonValue shared = JsonValue::Array();
  for (LONGLONG id : shown.sharing) shared.Push(JsonValue::Number(id));
  // Present even when no other backup shares the archive, as an empty array.
  item.Set("shared_with", std::move(shared));
  // The two keys are absent, not empty, when the hashes were not asked for.
  if (shown.hashes) {
    item.Set("sha256", JsonValue::String(shown.sha256));
    item.Set("sha1", JsonValue::String(shown.sha1));
  }
  return item;
}

// Prints nothing of its own on failure, as GatherShown has already reported the cause. The text
// form is built up in one string and written with a single call at the end.
int RunShow(Context& context, const ShowOptions& options) {
  Shown shown;
  if (!GatherShown(context, options.id, options.hashes, shown)) return kExitFailed;
  if (options.json) {
    Out(ShownJson(shown).Serialize());
    return kExitOk;
  }
  const BackupSummary& row = shown.row;
  const BackupRecord& record = shown.record;
  const std::string& archive = shown.archive;
  const std::string& recordPath = shown.recordPath;
  const std::vector<LONGLONG>& sharing = shown.sharing;
  const std::string& sha256 = shown.sha256;
  const std::string& sha1 = shown.sha1;
  const WString& rowPath = shown.rowPath;

  std::vector<std::pair<std::string, std::string>> lines = {
      {"id", std::to_string(options.id)},
      {"path", HostPath(rowPath)},
      {"backed up", TimeText(row.backup_time, options.utc)},
      {"threat", FieldText(row.trojan_name, 64)},
      {"level", std::to_string(row.level)},
      {"md5", HexBytes(row.md5, 16) + (record.hash_flag != 0 ? " (given by the caller)" : "")},
      {"crc32", HexCrc(row.crc32)},
  };
  if (options.hashes) {
    lines.push_back({"sha256", sha256});
    lines.push_back({"sha1", sha1});
  }
  lines.push_back({"size", std::to_string(FileSize(record)) + " bytes"});
  lines.push_back({"archive", archive + " (" + std::to_string(ArchiveSize(record)) + " bytes)"});
  // Gives "no other backup", "backup 7" or "backups 3, 9", depending on the number of ids.
  lines.push_back({"shared with", sharing.empty()
                                      ? "no other backup"
                                      : "backup" + std::string(sharing.size() == 1 ? " " : "s ") + IdList(sharing)});
  std::string text;
  auto add = [&text](const std::string& indent, const std::string& key, const std::string& value) {
    // Lines up the values after 16 characters: "id" takes a colon and 13 spaces, and an indented
    // "modified" a colon and 5. The comparison comes before the subtraction because the sizes are
    // unsigned, and a key too long for the column would wrap to a huge count; it gets one space
    // instead. Values pass through EscapeControls since they include recorded text such as paths
    // and threat names.
    text += indent + key + ":" +
            std::string(15 > key.size() + indent.size() ? 15 - key.size() - indent.size() : 1, ' ') +
            EscapeControls(value) + "\n";
  };
  for (const auto& [key, value] : lines) add("", key, value);
  text += "The archive's record (the first backup of this content):\n";
  std::vector<std::pair<std::string, std::string>> recorded = {
      {"backed up", TimeText(record.backup_time, options.utc)},
      {"threat", FieldText(record.trojan_name, 64)},
      {"level", std::to_string(record.level)},
      {"path", recordPath},
      {"file", FieldText(record.file, 260)},
      {"attributes", AttributesText(record.file_attributes)},
      {"created", TimeText(record.create_time, options.utc)},
      {"accessed", TimeText(record.last_access_time, options.utc)},
      {"modified", TimeText(record.last_write_time, options.utc)},
  };
  // The indent is counted in the padding, so these values stand in the same column as those above.
  for (const auto& [key, value] : recorded) add("  ", key, value);
  Out(text);
  return kExitOk;
}

}  // namespace

// The JSON form for callers inside the program. The document is set only on success, and there is
// no choice of time zone because the JSON gives UTC.
int ShowDocument(Context& context, LONGLONG id, bool hashes, std::optional<JsonValue>& document) {
  Shown shown;
  if (!GatherShown(context, id, hashes, shown)) return kExitFailed;
  document = ShownJson(shown);
  return kExitOk;
}

void AddShowCommand(CLI::App& app, Context& context) {
  auto options = std::make_shared<ShowOptions>();
  CLI::App* command = app.add_subcommand("show", "Show the full record of one backup");
  // Required and checked during parsing, so RunShow does not run with the default id of 0 because
  // the id was left out.
  command->add_option("ID", options->id, "The backup's id (see 'vxbak list')")->required()->check(BackupIdCheck());
  command->add_flag("--json", options->json, "Print the record as a JSON object");
  command->add_flag("--hashes", options->hashes,
                    "Also give the content's SHA-256 and SHA-1, read from the archive (takes as long as reading it)");
  command->add_flag("--utc", options->utc, "Show times in UTC instead of the local time zone");
  command->footer(
      "The first lines are this backup's own: where it was taken from, its threat, level and time. Backups of\n"
      "identical content share one archive, whose record describes the first of them: its path (in the\n"
      "canonical form the module records: lower case, as its lookups ignore case), file details and times\n"
      "follow. 'shared with' names the other backups of the same archive.\n"
      "Example:\n  vxbak show 12 --hashes");
  OnChosen(command, context, options, RunShow);
}

}  // namespace vxcli
