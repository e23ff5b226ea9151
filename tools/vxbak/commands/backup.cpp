// vxbak backup FILE... --threat NAME [--level N] [--md5 HEX --crc32 HEX]
#include "arguments.h"
#include "commands/commands.h"
#include "digest.h"
#include "folder_probe.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "os/interrupt.h"
#include "os/writer_lock.h"
#include "progress_bar.h"
#include "settings.h"
#include "text.h"

namespace vxcli {

namespace {

// The arguments are checked first, then the store is opened and each file is handed to the
// module's Backup call with one request shared by all. A file that fails is reported and the loop
// goes on, but the run then exits with kExitFailed. Plain output prints each id as soon as it
// exists, while JSON gathers the results and prints them once at the end. A signal stops the loop
// between files, or undoes the backup that has just completed.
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

bool IsFolder(const WString& path) {
  // The invalid value is ruled out first because it has the directory bit set too: a missing path
  // would otherwise pass for a folder.
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A failed backup whose code does not tell why (E_FAIL, or a system error
// met on the way): the quarantine folder is tried, which names a full or
// read-only volume.
std::string FailureText(HRESULT result, ULONGLONG size, HRESULT& code) {
  // The code starts as the backup's own answer and is replaced only when the probe finds a
  // problem. The caller thus shows the code that belongs to the returned sentence, which itself
  // still quotes the original one.
  code = result;
  if (result == E_FAIL || result == HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) {
    WString quarantine = QuarantineFolder(false);
    // The probe is given the file's size, so a volume can be judged against what this backup
    // needs.
    FolderProblem problem = quarantine.empty() ? FolderProblem{} : ProbeFolder(quarantine, size);
    if (FAILED(problem.code)) {
      code = problem.code;
      return "the archive cannot be written into the quarantine " + HostPath(quarantine) + ": " + problem.sentence +
             " (the backup answered " + HexCode(result) + ")";
    }
  }
  return Explain(Operation::Backup, result);
}

// The id lines are the command's result: a script that cannot read them has
// no ids. A failed write says so, and the run fails.
bool PrintOrSay(ProgressBar& bar, const std::string& text) {
  bar.Print(Stream::Err, std::string());  // clears the bar's line
  if (Out(text)) return true;
  DWORD error = GetLastError();
  ReportFailure("standard output", Operation::Path, error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error));
  ReportError("the backups were made, but their ids could not be written; 'vxbak list' shows them");
  return false;
}

int RunBackup(Context& context, const BackupOptions& options) {
  std::string threatProblem = ThreatNameProblem(options.threat);
  if (!threatProblem.empty()) return ReportUsageError(threatProblem);
  BackupRequest request = {};
  request.size = sizeof(BackupRequest);
  // The field holds 64 characters, the last for the terminator, which matches the limit of 63
  // stated for --threat. ThreatNameProblem has to run before this copy.
  CopyToField(FromUtf8(options.threat), request.trojan_name, 64);
  request.level = options.level;
  // Testing the MD5 alone is enough, since the parser refuses either digest option without the
  // other.
  if (!options.md5.empty()) {
    // The same request goes out with each file, so digests given for one would be recorded for the
    // others as well.
    if (options.files.size() != 1) {
      return ReportUsageError("--md5 and --crc32 describe one file; give exactly one FILE with them");
    }
    uint32_t crc = 0;
    if (!ParseHexBytes(options.md5, request.md5, 16) || !ParseHexCrc(options.crc32, crc)) {
      return ReportUsageError("--md5 takes 32 hexadecimal digits and --crc32 takes 8");
    }
    request.crc32 = crc;
    // The flag is raised only after both digests have parsed. Otherwise it and the digest fields
    // stay zero from the initialisation.
    request.hash_flag = 1;
  }

  Store store;
  if (!store.Open(context)) return kExitFailed;
  QuarantineLock lock;
  WString quarantine = QuarantineFolder();
  // The shared lock is a local of the whole function, so it covers each backup in the loop and the
  // removal after a signal.
  if (!quarantine.empty()) lock.Share(quarantine);

  std::vector<WString> paths;
  ULONGLONG total = 0;
  for (const auto& file : options.files) {
    // An invalid path is kept as an empty entry so that paths and options.files share their
    // indexes. The loop below reports it as ERROR_INVALID_NAME.
    paths.push_back(ModulePath(file));
    total += SizeOf(paths.back());
  }

  ProgressBar bar;
  JsonValue results = JsonValue::Array();
  ULONGLONG done = 0;
  int exitCode = kExitOk;
  for (size_t i = 0; i < options.files.size(); ++i) {
    // Files stored before the signal stay in the quarantine, and their ids have been printed or
    // are in the JSON results.
    if (Interrupted()) break;
    const WString& path = paths[i];
    std::string shown = path.empty() ? options.files[i] : HostPath(path);
    HRESULT result = S_OK;
    BackupId id = {};
    id.size = sizeof(BackupId);
    ULONGLONG size = path.empty() ? 0 : SizeOf(path);
    if (path.empty()) {
      result = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    } else if (IsFolder(path)) {
      bar.Print(Stream::Err, "vxbak: " + shown + ": is a folder; back up the files in it one by one\n");
      // This code also serves as a mark: the failure branch below sees it and prints no second
      // message, though the item still enters the JSON results as failed.
      result = HRESULT_FROM_WIN32(ERROR_DIRECTORY);
    } else {
      bar.SetLabel(shown);
      ActivityScope moving(bar);
      result = store.Backup()->Backup(path.c_str(), &request, &id, nullptr);
    }
    if (SUCCEEDED(result) && Interrupted()) {
      // The signal came while this file was being stored: it is taken out
      // again, so that the index is as it was before the interrupted file.
      store.Backup()->Remove(&id);
      // Leaving here skips the output steps, so the removed backup's id is neither printed nor put
      // into the results.
      break;
    }
    done += size;
    bar.Update(done, total);

    JsonValue item = JsonValue::Object();
    item.Set("path", JsonValue::String(shown));
    if (SUCCEEDED(result)) {
      item.Set("id", JsonValue::Number(id.id));
      // Printing at once means that ids already made are not lost if a later file fails. For id 12
      // the line is "12", a tab and the path. If standard output fails, the run stops, since
      // further backups would have ids nobody sees.
      if (!options.json && !PrintOrSay(bar, std::to_string(id.id) + "\t" + shown + "\n")) return kExitFailed;
    } else {
      exitCode = kExitFailed;
      // The backup's answer stays in result because the folder test below needs it, while code may
      // come back changed by FailureText.
      HRESULT code = result;
      std::string text = FailureText(result, size, code);
      item.Set("id", JsonValue::Null());
      item.Set("error", JsonValue::String(text + " (" + HexCode(code) + ")"));
      item.Set("code", JsonValue::String(HexCode(code)));
      if (result != HRESULT_FROM_WIN32(ERROR_DIRECTORY)) {
        bar.Print(Stream::Err, std::string());
        ReportCause(shown, text, code);
      }
    }
    results.Push(std::move(item));
  }
  // After an interruption this still prints a complete array, holding the files handled up to
  // then.
  if (options.json && !PrintOrSay(bar, results.Serialize())) return kExitFailed;
  return exitCode;
}

}  // namespace

void AddBackupCommand(CLI::App& app, Context& context) {
  // Shared ownership keeps the fields alive after this function returns, as the parser writes into
  // them later.
  auto options = std::make_shared<BackupOptions>();
  CLI::App* command = app.add_subcommand("backup", "Back files up into the quarantine and print each new id");
  command->add_option("FILE", options->files, "Files to back up (each at most 100 MiB)")->required();
  command->add_option("--threat", options->threat, "Threat name to record (1 to 63 characters)")
      ->required()
      ->type_name("NAME");
  command->add_option("--level", options->level, "Level to record with the threat (0 or more; default 0)")
      ->type_name("N")
      ->check(NonNegativeCheck("--level"));
  CLI::Option* md5 = command->add_option("--md5", options->md5, "The file's MD5, when already known")->type_name("HEX");
  CLI::Option* crc =
      command->add_option("--crc32", options->crc32, "The file's CRC-32, when already known")->type_name("HEX");
  // Each option needs the other, so giving just one is a parse error before RunBackup starts.
  md5->needs(crc);
  crc->needs(md5);
  command->add_flag("--json", options->json, "Print the results as JSON");
  command->footer(
      "Prints one line per file backed up: its new id, a tab, its path.\n"
      "Example:\n  vxbak backup ./invoice.exe ./setup.exe --threat Trojan.Agent --level 3");
  OnChosen(command, context, options, RunBackup);
}

}  // namespace vxcli
