// vxbak list [--json]
#include <map>

#include "backups.h"
#include "commands/commands.h"
#include "console.h"
#include "digest.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "table.h"
#include "text.h"
#include "time_text.h"

namespace vxcli {

namespace {

struct ListOptions {
  bool json = false;
};

std::string SizeText(ULONGLONG bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < 4) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  return text;
}

int RunList(Context& context, const ListOptions& options) {
  Store store;
  if (!store.Open(context)) return kExitFailed;
  std::vector<ListedBackup> backups;
  HRESULT walk = ListBackups(store, backups);
  if (FAILED(walk)) {
    ReportFailure("list", Operation::Lookup, walk);
    return kExitFailed;
  }

  // The file's size is in the archive's record; backups of one content share
  // an archive, so each is opened once.
  std::map<std::string, std::optional<ULONGLONG>> sizes;
  auto sizeOf = [&](const ListedBackup& backup) -> std::optional<ULONGLONG> {
    std::string archive = ArchiveName(backup.summary.md5, backup.summary.crc32);
    auto found = sizes.find(archive);
    if (found != sizes.end()) return found->second;
    BackupRecord record = {};
    WString path;
    std::optional<ULONGLONG> size;
    if (SUCCEEDED(LookUpRecord(store, backup.id, record, path))) size = FileSize(record);
    sizes[archive] = size;
    return size;
  };

  if (options.json) {
    JsonValue list = JsonValue::Array();
    for (const auto& backup : backups) {
      std::optional<ULONGLONG> size = sizeOf(backup);
      JsonValue item = JsonValue::Object();
      item.Set("id", JsonValue::Number(backup.id));
      item.Set("backup_time", JsonValue::String(UtcIsoText(backup.summary.backup_time)));
      item.Set("threat", JsonValue::String(FieldText(backup.summary.trojan_name, 64)));
      item.Set("level", JsonValue::Number(backup.summary.level));
      item.Set("size", size ? JsonValue::Unsigned(*size) : JsonValue::Null());
      item.Set("path", JsonValue::String(HostPath(backup.path)));
      item.Set("md5", JsonValue::String(HexBytes(backup.summary.md5, 16)));
      item.Set("crc32", JsonValue::String(HexCrc(backup.summary.crc32)));
      list.Push(std::move(item));
    }
    Out(list.Serialize());
    return kExitOk;
  }

  if (backups.empty()) {
    Out("The quarantine holds no backups.\n");
    return kExitOk;
  }
  std::vector<Column> columns = {
      {"ID", true, Elide::Never, 0},    {"BACKED UP", false, Elide::Never, 0}, {"THREAT", false, Elide::End, 8},
      {"LEVEL", true, Elide::Never, 0}, {"SIZE", true, Elide::Never, 0},       {"PATH", false, Elide::Start, 12},
  };
  std::vector<std::vector<std::string>> rows;
  for (const auto& backup : backups) {
    std::optional<ULONGLONG> size = sizeOf(backup);
    rows.push_back({std::to_string(backup.id), LocalTimeText(backup.summary.backup_time),
                    FieldText(backup.summary.trojan_name, 64), std::to_string(backup.summary.level),
                    size ? SizeText(*size) : "?", HostPath(backup.path)});
  }
  Out(RenderTable(columns, rows, static_cast<size_t>(TerminalWidth(Stream::Out))));
  return kExitOk;
}

}  // namespace

void AddListCommand(CLI::App& app, Context& context) {
  auto options = std::make_shared<ListOptions>();
  CLI::App* command = app.add_subcommand("list", "List every backup: id, time, threat, level, size, path");
  command->add_flag("--json", options->json, "Print the list as a JSON array");
  command->footer(
      "Times are local in the table and UTC (ISO 8601) in JSON. Backups whose archive is missing are not\n"
      "listed; 'vxbak check' finds them.\n"
      "Example:\n  vxbak list --json");
  OnChosen(command, context, options, RunList);
}

}  // namespace vxcli
