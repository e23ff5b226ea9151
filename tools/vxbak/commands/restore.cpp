// vxbak restore ID...|--all [--to FOLDER] [--as NAME] [--overwrite]
// [--dry-run] [--json]
#include "archive_check.h"
#include "arguments.h"
#include "backups.h"
#include "commands/commands.h"
#include "commands/documents.h"
#include "console.h"
#include "digest.h"
#include "folder_probe.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "os/interrupt.h"
#include "progress_bar.h"
#include "settings.h"
#include "text.h"

namespace vxcli {

namespace {

// The restore's answer alone may not tell what failed: "the archive cannot
// be read" comes back as well when the target folder is full or read-only.
// The folder is tried first, then the archive itself is read.
void ReportRestoreFailure(const Context& context, const Store& store, LONGLONG id, const WString& target,
                          HRESULT result) {
  std::string subject = "backup " + std::to_string(id) + " to " + HostPath(target);
  // These codes have more than one possible cause. The mask catches Windows errors wrapped in an
  // HRESULT: 0x80070005 keeps 0x80070000 and matches, whereas E_FAIL, 0x80004005, keeps 0x80000000
  // and therefore has to be named by itself.
  bool vague = result == VXBAK_E_ARCHIVE_UNREADABLE || result == VXBAK_E_MOVE_FAILED ||
               result == VXBAK_E_NO_TEMP_NAME || result == E_FAIL ||
               (static_cast<uint32_t>(result) & 0xFFFF0000u) == 0x80070000u;
  if (!vague) {
    ReportFailure(subject, Operation::Restore, result);
    return;
  }
  BackupRecord record = {};
  WString rowPath;
  bool haveRecord = SUCCEEDED(LookUpRecord(store, id, record, rowPath));
  // A missing record does not stop the probe; it only means that 0 is passed in place of the
  // file's size.
  FolderProblem folder = ProbeFolder(ParentOf(target), haveRecord ? FileSize(record) : 0);
  if (FAILED(folder.code)) {
    // The folder's problem is given as the cause, with its own code, and the restore's original
    // answer is kept in the text.
    ReportCause(subject,
                "the file cannot be written into " + HostPath(ParentOf(target)) + ": " + folder.sentence +
                    " (the restore answered " + HexCode(result) + ")",
                folder.code);
    return;
  }
  BackupSummary summary = {};
  // The archive is checked only for the answer that blames it, and only if the row can be read,
  // because the archive's name is built from the row's digests.
  if (result == VXBAK_E_ARCHIVE_UNREADABLE && SUCCEEDED(LookUpSummary(store, id, summary, rowPath))) {
    std::string name = ArchiveName(summary.md5, summary.crc32);
    ArchiveVerdict verdict =
        VerifyArchive(context, JoinModulePath(QuarantineFolder(), FromUtf8(name)), summary.crc32, ArchivePassword());
    if (!verdict.sound) {
      ReportCause(subject, "its archive " + name + " cannot be restored: " + verdict.reason, result);
      return;
    }
  }
  // Neither the folder nor the archive explained the failure, so the restore's own answer is
  // reported after all.
  ReportFailure(subject, Operation::Restore, result);
}

// One restore, worked out before anything is written. When found is false the target is empty and
// lookup holds the reason, which is reported when the entry's turn comes.
struct Planned {
  LONGLONG id = 0;
  WString target;
  bool found = false;
  HRESULT lookup = S_OK;
};

}  // namespace

// Runs in three steps: check the options, plan a target for each backup from its row, then carry
// out the plan or, in a dry run, only describe it. One failed backup sets the exit code and the
// rest go on. The document is set at the end, with one item for each entry handled; returns before
// the plan is run leave it unset.
int RestoreBackups(Context& context, const RestoreOptions& options, std::optional<JsonValue>& document) {
  // "." and ".." name the folder itself or its parent, never a file in it.
  if (options.name.find_first_of("/\\") != std::string::npos || options.name == "." || options.name == "..") {
    return ReportUsageError("--as takes a file name without folders; give the folder with --to");
  }
  // Equal when both or neither are given: no ids and no --all compares false with false. Both
  // cases are refused.
  if (options.all == !options.ids.empty()) return ReportUsageError("give the ids of the backups to restore, or --all");
  // With several backups, one name would send them all to the same target.
  if (!options.name.empty() && (options.all || options.ids.size() > 1))
    return ReportUsageError("--as names one file; give one ID with it");
  WString folder = options.folder.empty() ? WString() : ModulePath(options.folder);
  // An empty folder stands for "no --to" in the planning below, so a path that ModulePath turned
  // into nothing must be refused here, or the files would go to their old folders instead.
  if (!options.folder.empty() && folder.empty())
    return ReportUsageError("--to " + options.folder + ": the path is not valid");

  Store store;
  if (!store.Open(context)) return kExitFailed;

  // The rows tell where each file came from, so that the messages can say
  // where it goes.
  std::vector<Planned> plan;
  if (options.all) {
    std::vector<ListedBackup> listed;
    HRESULT walk = ListBackups(store, listed);
    if (FAILED(walk)) {
      ReportFailure("restore --all", Operation::Lookup, walk);
      return kExitFailed;
    }
    for (const auto& backup : listed) {
      // The old file name is kept and only the folder can change: a file recorded as D\a.exe goes
      // to F\a.exe with --to F, and back to D\a.exe without it.
      WString target = JoinModulePath(folder.empty() ? ParentOf(backup.path) : folder, LastComponentOf(backup.path));
      plan.push_back({backup.id, target, true, S_OK});
    }
  } else {
    for (LONGLONG id : options.ids) {
      BackupSummary summary = {};
      WString source;
      HRESULT lookup = LookUpSummary(store, id, summary, source);
      // An id whose lookup failed is planned too, so that its failure is reported in the order the
      // ids were given.
      Planned entry{id, WString(), SUCCEEDED(lookup), lookup};
      if (entry.found) {
        WString name = options.name.empty() ? LastComponentOf(source) : FromUtf8(options.name);
        // --to and --as work separately: --as alone renames the file within its old folder, and
        // --to alone keeps its name.
        entry.target = JoinModulePath(folder.empty() ? ParentOf(source) : folder, name);
      }
      plan.push_back(std::move(entry));
    }
  }

  JsonValue results = JsonValue::Array();
  int exitCode = kExitOk;

  for (const Planned& entry : plan) {
    // Looked at between files, so a restore under way is not cut off here, and the items so far
    // still go into the document.
    if (Interrupted()) break;
    std::string subject = "backup " + std::to_string(entry.id);
    JsonValue item = JsonValue::Object();
    item.Set("id", JsonValue::Number(entry.id));
    if (!entry.found) {
      // E_FAIL from the lookup: no such row; anything else is the cause.
      HRESULT result = entry.lookup == E_FAIL ? VXBAK_E_NO_BACKUP : entry.lookup;
      ReportFailure(subject, entry.lookup == E_FAIL ? Operation::Restore : Operation::Lookup, result);
      item.Set("state", JsonValue::String("failed"));
      item.Set("code", JsonValue::String(HexCode(result)));
      results.Push(std::move(item));
      exitCode = kExitFailed;
      continue;
    }
    std::string shown = HostPath(entry.target);
    item.Set("target", JsonValue::String(shown));
    if (options.dryRun) {
      // Anything with attributes counts as existing, a folder as well as a file.
      bool exists = GetFileAttributesW(entry.target.c_str()) != INVALID_FILE_ATTRIBUTES;
      // The dry run foresees one failure, a target that exists without --overwrite, and lets it
      // set the exit code like a real failure. It does not read the archive or try the folder.
      if (exists && !options.overwrite) {
        ReportFailure(subject + " to " + shown, Operation::Restore, VXBAK_E_TARGET_EXISTS);
        item.Set("state", JsonValue::String("failed"));
        item.Set("code", JsonValue::String(HexCode(VXBAK_E_TARGET_EXISTS)));
        exitCode = kExitFailed;
      } else {
        if (!options.json)
          Out("would restore " + subject + " to " + shown + (exists ? " (replacing the file there)" : "") + "\n");
        item.Set("state", JsonValue::String("would_restore"));
      }
      results.Push(std::move(item));
      continue;
    }
    HRESULT result;
    {
      // The inner block ends the progress display before a result line or failure message is
      // printed. The scope object refers to the bar, so it is declared after it and destroyed
      // first.
      ProgressBar bar;
      bar.SetLabel(shown);
      ActivityScope moving(bar);
      BackupId id = MakeId(entry.id);
      // Plain ids without --to or --as pass null for folder and name; in the other cases the
      // planned target is passed. Messages and JSON use the planned target either way.
      bool given = options.all || !options.folder.empty() || !options.name.empty();
      // Kept in named locals because c_str() is handed to Restore, and the strings must live until
      // the call returns.
      WString targetFolder = ParentOf(entry.target);
      WString targetName = LastComponentOf(entry.target);
      result = store.Backup()->Restore(&id, options.overwrite ? TRUE : FALSE, given ? targetFolder.c_str() : nullptr,
                                       given ? targetName.c_str() : nullptr);
    }
    if (FAILED(result)) {
      // Called with the planned target after the bar is gone, since it may probe the folder and
      // read the archive before it prints the cause. The JSON item keeps the restore's own answer
      // and not the cause found there.
      ReportRestoreFailure(context, store, entry.id, entry.target, result);
      item.Set("state", JsonValue::String("failed"));
      item.Set("error", JsonValue::String(Describe(Operation::Restore, result)));
      item.Set("code", JsonValue::String(HexCode(result)));
      exitCode = kExitFailed;
    } else {
      if (!options.json) Out("restored " + subject + " to " + shown + "\n");
      item.Set("state", JsonValue::String("restored"));
    }
    results.Push(std::move(item));
  }
  document = std::move(results);
  return exitCode;
}

namespace {

// Prints the document even when some restores failed, so that each item's state can be read; after
// a usage error there is none to print.
int RunRestore(Context& context, const RestoreOptions& options) {
  std::optional<JsonValue> results;
  int exitCode = RestoreBackups(context, options, results);
  if (options.json && results) Out(results->Serialize());
  return exitCode;
}

}  // namespace

void AddRestoreCommand(CLI::App& app, Context& context) {
  auto options = std::make_shared<RestoreOptions>();
  CLI::App* command = app.add_subcommand("restore", "Put backed-up files back, to their old place or elsewhere");
  CLI::Option* ids =
      command->add_option("ID", options->ids, "Ids of the backups (see 'vxbak list')")->check(BackupIdCheck());
  // The parser only rules out --all together with ids; that one of them is present is checked in
  // RestoreBackups.
  command->add_flag("--all", options->all, "Restore every backup")->excludes(ids);
  command->add_option("--to", options->folder, "Folder to restore into (default: each file's old folder)")
      ->type_name("FOLDER");
  command->add_option("--as", options->name, "File name to restore one backup as (default: the file's old name)")
      ->type_name("NAME");
  command->add_flag("--overwrite", options->overwrite, "Replace a file that exists at the target");
  command->add_flag("-n,--dry-run", options->dryRun, "Print where each file would go; write nothing");
  command->add_flag("--json", options->json, "Print the results as JSON");
  command->footer(
      "The backups stay in the quarantine and can be restored again.\n"
      "Examples:\n  vxbak restore 12 --to /tmp/restored --as invoice.exe.sample\n"
      "  vxbak restore --all --to /tmp/restored --dry-run");
  OnChosen(command, context, options, RunRestore);
}

}  // namespace vxcli
