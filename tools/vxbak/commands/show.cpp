// vxbak show ID [--json]
#include <cstdio>

#include "backups.h"
#include "commands/commands.h"
#include "console.h"
#include "digest.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "text.h"
#include "time_text.h"

namespace vxcli {

namespace {

// The command-line parser writes into these fields through the bindings made in AddShowCommand,
// and RunShow reads them afterwards. The zero id is a placeholder: the option is required and must
// be positive.
struct ShowOptions {
  LONGLONG id = 0;
  bool json = false;
};

// Pads to eight hex digits so that the width doesn't vary: 0x20 gives "0x00000020". That is ten
// characters plus the terminator, which fits the 16-byte buffer.
std::string AttributesText(DWORD attributes) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(attributes));
  return text;
}

int RunShow(Context& context, const ShowOptions& options) {
  Store store;
  // Open has already printed its own message when it fails, so only the exit code is left to
  // return.
  if (!store.Open(context)) return kExitFailed;
  BackupRecord record = {};
  WString rowPath;
  HRESULT result = LookUpRecord(store, options.id, record, rowPath);
  if (FAILED(result)) {
    ReportFailure("backup " + std::to_string(options.id), Operation::Lookup, result);
    return kExitFailed;
  }
  std::string archive = ArchiveName(record.md5, record.crc32);
  std::string recordPath = HostPath(FromUtf8(FieldText(record.path, 260)));

  // The JSON form keeps values easy to parse: times are UTC ISO text, and sizes and attributes are
  // bare numbers, so attributes of 0x20 appear as 32. The text form further down uses local times,
  // hexadecimal attributes and a "bytes" unit instead.
  if (options.json) {
    JsonValue item = JsonValue::Object();
    item.Set("id", JsonValue::Number(options.id));
    item.Set("path", JsonValue::String(HostPath(rowPath)));
    item.Set("backup_time", JsonValue::String(UtcIsoText(record.backup_time)));
    item.Set("threat", JsonValue::String(FieldText(record.trojan_name, 64)));
    item.Set("level", JsonValue::Number(record.level));
    // Any nonzero hash_flag counts as true. The text form applies the same test to add its note
    // after the MD5.
    item.Set("digests_from_caller", JsonValue::Bool(record.hash_flag != 0));
    item.Set("md5", JsonValue::String(HexBytes(record.md5, 16)));
    item.Set("crc32", JsonValue::String(HexCrc(record.crc32)));
    item.Set("original_path", JsonValue::String(recordPath));
    item.Set("file", JsonValue::String(FieldText(record.file, 260)));
    item.Set("attributes", JsonValue::Unsigned(record.file_attributes));
    item.Set("created", JsonValue::String(UtcIsoText(record.create_time)));
    item.Set("accessed", JsonValue::String(UtcIsoText(record.last_access_time)));
    item.Set("modified", JsonValue::String(UtcIsoText(record.last_write_time)));
    item.Set("size", JsonValue::Unsigned(FileSize(record)));
    item.Set("archive", JsonValue::String(archive));
    item.Set("archive_size", JsonValue::Unsigned(ArchiveSize(record)));
    Out(item.Serialize());
    return kExitOk;
  }

  // A vector of pairs, not a map, because the lines are printed in the order written here.
  std::vector<std::pair<std::string, std::string>> lines = {
      {"id", std::to_string(options.id)},
      {"path", HostPath(rowPath)},
      {"backed up", LocalTimeText(record.backup_time)},
      {"threat", FieldText(record.trojan_name, 64)},
      {"level", std::to_string(record.level)},
      {"md5", HexBytes(record.md5, 16) + (record.hash_flag != 0 ? " (given by the caller)" : "")},
      {"crc32", HexCrc(record.crc32)},
      {"original path", recordPath},
      {"file", FieldText(record.file, 260)},
      {"attributes", AttributesText(record.file_attributes)},
      {"created", LocalTimeText(record.create_time)},
      {"accessed", LocalTimeText(record.last_access_time)},
      {"modified", LocalTimeText(record.last_write_time)},
      {"size", std::to_string(FileSize(record)) + " bytes"},
      {"archive", archive + " (" + std::to_string(ArchiveSize(record)) + " bytes)"},
  };
  std::string text;
  for (const auto& [key, value] : lines) {
    // Values line up in column 16, counted from zero: "id" is followed by a colon and 13 spaces,
    // "original path" by a colon and 2. The subtraction is unsigned, so a new key must not exceed
    // 15 characters; a longer one would wrap round to a huge space count.
    text += key + ":" + std::string(15 - key.size(), ' ') + value + "\n";
  }
  Out(text);
  return kExitOk;
}

}  // namespace

void AddShowCommand(CLI::App& app, Context& context) {
  // Shared ownership keeps the options alive after this function returns, since the parser holds
  // references to the fields and fills them in later.
  auto options = std::make_shared<ShowOptions>();
  CLI::App* command = app.add_subcommand("show", "Show the full record of one backup");
  command->add_option("ID", options->id, "The backup's id (see 'vxbak list')")->required()->check(CLI::PositiveNumber);
  command->add_flag("--json", options->json, "Print the record as a JSON object");
  command->footer(
      "'path' is where this backup was taken from; 'original path' is where the archive's content was\n"
      "first backed up from (backups of identical content share one archive), in the canonical form the\n"
      "module records: lower case, as its lookups ignore case.\n"
      "Example:\n  vxbak show 12");
  OnChosen(command, context, options, RunShow);
}

}  // namespace vxcli
