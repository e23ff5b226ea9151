// The work of the commands that the console serves too, as functions that
// give the JSON document the command prints with --json. Each returns the
// exit code the command returns, and sets `document` when the command got
// as far as printing it (a failed run may still have one: the results of
// each backup); its failures are reported through messages.h, where the
// console captures them (ErrorCapture).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backups.h"
#include "context.h"
#include "json_writer.h"

namespace vxcli {

// One item of `list --json`.
JsonValue ListItemJson(const ListedBackup& backup, std::optional<ULONGLONG> size);

// The `show --json` object of one backup.
int ShowDocument(Context& context, LONGLONG id, bool hashes, std::optional<JsonValue>& document);

struct RestoreOptions {
  std::vector<LONGLONG> ids;
  bool all = false;
  std::string folder;
  std::string name;
  bool overwrite = false;
  bool dryRun = false;
  bool json = false;
};
// The `restore --json` array; usage errors (a name with folders, a folder
// that is no path) answer kExitUsage.
int RestoreBackups(Context& context, const RestoreOptions& options, std::optional<JsonValue>& document);

struct RemoveOptions {
  std::vector<LONGLONG> ids;
  bool all = false;
  bool yes = false;
  bool dryRun = false;
  bool json = false;
};
// The `remove --json` array.
int RemoveBackups(Context& context, const RemoveOptions& options, std::optional<JsonValue>& document);

struct PurgeOptions {
  bool dryRun = false;
  bool json = false;
};
// The `purge --json` array.
int PurgeBackups(Context& context, const PurgeOptions& options, std::optional<JsonValue>& document);

struct CheckOptions {
  bool json = false;
  bool repair = false;
};
// The `check --json` object; kExitFailed also when problems were found.
int CheckQuarantine(Context& context, const CheckOptions& options, std::optional<JsonValue>& document);

// The `stats --json` object.
int StatsDocument(Context& context, std::optional<JsonValue>& document);

// Reads the backup's archive as export does (a damaged one is refused) and
// hands it over to `receiver`; `archiveName` receives its file name.
int HandOverBackupArchive(Context& context, LONGLONG id, IQVArchiveReceiver& receiver, std::string& archiveName);

}  // namespace vxcli
