// vxbak backup FILE... --threat NAME [--level N] [--md5 HEX --crc32 HEX]
#include "commands/commands.h"
#include "digest.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "progress_bar.h"
#include "text.h"

namespace vxcli {

namespace {

// md5 and crc32 stay as typed text until RunBackup parses them; the parser makes each require the
// other.
struct BackupOptions {
  std::vector<std::string> files;
  std::string threat;
  int level = 0;
  std::string md5;
  std::string crc32;
  bool json = false;
};

// The size of a file (0 when it cannot be read), for the progress bar.
ULONGLONG SizeOf(const WString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// The comparison with INVALID_FILE_ATTRIBUTES is needed because that value has every bit set, the
// folder bit included. A path that does not exist is thus no folder, and Backup gets to report its
// error.
bool IsFolder(const WString& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Builds one request and uses it for every file, so threat and level are the same for all of them.
// Arguments are validated before the store is opened; after that, a failing file is recorded and
// the loop goes on to the next.
int RunBackup(Context& context, const BackupOptions& options) {
  BackupRequest request = {};
  request.size = sizeof(BackupRequest);
  // The field holds 64 characters with the terminator, so a longer threat name is cut to 63.
  CopyToField(FromUtf8(options.threat), request.trojan_name, 64);
  request.level = options.level;
  if (!options.md5.empty()) {
    // The hashes sit in the shared request and would be applied to every file, hence the limit to
    // one.
    if (options.files.size() != 1) {
      return ReportUsageError("--md5 and --crc32 describe one file; give exactly one FILE with them");
    }
    uint32_t crc = 0;
    if (!ParseHexBytes(options.md5, request.md5, 16) || !ParseHexCrc(options.crc32, crc)) {
      return ReportUsageError("--md5 takes 32 hexadecimal digits and --crc32 takes 8");
    }
    request.crc32 = crc;
    // Set only after both values have parsed; otherwise the zero-initialised request leaves it at
    // 0.
    request.hash_flag = 1;
  }

  Store store;
  if (!store.Open(context)) return kExitFailed;

  std::vector<WString> paths;
  ULONGLONG total = 0;
  for (const auto& file : options.files) {
    // Kept parallel to options.files, empty entries included, so that a path that could not be
    // converted is still reported as the user typed it.
    paths.push_back(ModulePath(file));
    total += SizeOf(paths.back());
  }

  ProgressBar bar;
  JsonValue results = JsonValue::Array();
  ULONGLONG done = 0;
  int exitCode = kExitOk;
  for (size_t i = 0; i < options.files.size(); ++i) {
    const WString& path = paths[i];
    std::string shown = path.empty() ? options.files[i] : HostPath(path);
    HRESULT result = S_OK;
    BackupId id = {};
    id.size = sizeof(BackupId);
    ULONGLONG size = path.empty() ? 0 : SizeOf(path);
    if (path.empty()) {
      // An empty path gets an error code of its own and never reaches the store, but it still
      // yields a result entry.
      result = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    } else if (IsFolder(path)) {
      bar.Print(Stream::Err, "vxbak: " + shown + ": is a folder; back up the files in it one by one\n");
      result = HRESULT_FROM_WIN32(ERROR_DIRECTORY);
    } else {
      bar.SetLabel(shown);
      // Lives only for the Backup call and ends with this branch, before the bar is updated below.
      ActivityScope moving(bar);
      result = store.Backup()->Backup(path.c_str(), &request, &id, nullptr);
    }
    done += size;
    bar.Update(done, total);

    // Each file adds one entry in input order, with either an id, or a null id plus error and
    // code. A script can match results to arguments by position.
    JsonValue item = JsonValue::Object();
    item.Set("path", JsonValue::String(shown));
    if (SUCCEEDED(result)) {
      item.Set("id", JsonValue::Number(id.id));
      // Left out under --json so that standard output holds nothing but the JSON document.
      if (!options.json) bar.Print(Stream::Out, std::to_string(id.id) + "\t" + shown + "\n");
    } else {
      exitCode = kExitFailed;
      item.Set("id", JsonValue::Null());
      item.Set("error", JsonValue::String(Describe(Operation::Backup, result)));
      item.Set("code", JsonValue::String(HexCode(result)));
      // The folder case has already printed its own message above, so only the JSON entry repeats
      // the error.
      if (result != HRESULT_FROM_WIN32(ERROR_DIRECTORY))
        bar.Print(Stream::Err, "vxbak: " + shown + ": " + Describe(Operation::Backup, result) + "\n");
    }
    results.Push(std::move(item));
  }
  // Printed once after the loop, since the array is complete only then.
  if (options.json) bar.Print(Stream::Out, results.Serialize());
  return exitCode;
}

}  // namespace

// The options are shared so that they outlive this function: the parser fills them later and
// OnChosen hands them to RunBackup.
void AddBackupCommand(CLI::App& app, Context& context) {
  auto options = std::make_shared<BackupOptions>();
  CLI::App* command = app.add_subcommand("backup", "Back files up into the quarantine and print each new id");
  command->add_option("FILE", options->files, "Files to back up (each at most 100 MiB)")->required();
  command->add_option("--threat", options->threat, "Threat name to record (at most 63 characters are kept)")
      ->required()
      ->type_name("NAME");
  command->add_option("--level", options->level, "Level to record with the threat (default 0)")->type_name("N");
  CLI::Option* md5 = command->add_option("--md5", options->md5, "The file's MD5, when already known")->type_name("HEX");
  CLI::Option* crc =
      command->add_option("--crc32", options->crc32, "The file's CRC-32, when already known")->type_name("HEX");
  // The dependency is set in both directions, so giving either hash alone is a parse error and
  // RunBackup can test md5 for both.
  md5->needs(crc);
  crc->needs(md5);
  command->add_flag("--json", options->json, "Print the results as JSON");
  command->footer(
      "Prints one line per file backed up: its new id, a tab, its path.\n"
      "Example:\n  vxbak backup ./invoice.exe ./setup.exe --threat Trojan.Agent --level 3");
  OnChosen(command, context, options, RunBackup);
}

}  // namespace vxcli
