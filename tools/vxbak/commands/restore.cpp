// vxbak restore ID [--to FOLDER] [--as NAME] [--overwrite]
#include "backups.h"
#include "commands/commands.h"
#include "host_path.h"
#include "messages.h"
#include "progress_bar.h"
#include "text.h"

namespace vxcli {

namespace {

struct RestoreOptions {
  LONGLONG id = 0;
  std::string folder;
  std::string name;
  bool overwrite = false;
};

int RunRestore(Context& context, const RestoreOptions& options) {
  // Both kinds of slash are refused on every platform, so '--as sub/x.exe' fails here, before the
  // store is opened, and the name cannot redirect the restore to another folder.
  if (options.name.find_first_of("/\\") != std::string::npos) {
    return ReportUsageError("--as takes a file name without folders; give the folder with --to");
  }
  Store store;
  if (!store.Open(context)) return kExitFailed;
  std::string subject = "backup " + std::to_string(options.id);

  // The row tells where the file came from, so that the message can say
  // where it went.
  BackupSummary summary = {};
  WString source;
  // Any failed lookup is reported as a missing backup, whatever code it returned.
  if (FAILED(LookUpSummary(store, options.id, summary, source))) {
    ReportFailure(subject, Operation::Restore, VXBAK_E_NO_BACKUP);
    return kExitFailed;
  }
  // Without --to, the folder is the parent of the original path; with it, the user's text is
  // converted to the module's form, and an empty result means it could not be.
  WString folder = options.folder.empty() ? ParentOf(source) : ModulePath(options.folder);
  if (folder.empty()) {
    return ReportUsageError("--to " + options.folder + ": the path is not valid");
  }
  WString name = options.name.empty() ? LastComponentOf(source) : FromUtf8(options.name);
  // The joined path feeds the progress label and the messages. Restore receives folder and name
  // separately, so this line must stay in step with what is passed there.
  WString target = JoinModulePath(folder, name);

  HRESULT result;
  {
    // The inner block ends the bar before any result is printed, so the two do not mix on the
    // terminal. The activity scope refers to the bar and is declared after it, so it is destroyed
    // first.
    ProgressBar bar;
    bar.SetLabel(HostPath(target));
    ActivityScope moving(bar);
    BackupId id = MakeId(options.id);
    // A null pointer stands for a part the user did not give. '--as a.bin' alone passes a null
    // folder and the name "a.bin", which leaves the folder to the module.
    result = store.Backup()->Restore(&id, options.overwrite ? TRUE : FALSE,
                                     options.folder.empty() ? nullptr : folder.c_str(),
                                     options.name.empty() ? nullptr : name.c_str());
  }
  if (FAILED(result)) {
    ReportFailure(subject + " to " + HostPath(target), Operation::Restore, result);
    return kExitFailed;
  }
  Out("restored " + subject + " to " + HostPath(target) + "\n");
  return kExitOk;
}

}  // namespace

void AddRestoreCommand(CLI::App& app, Context& context) {
  // The empty strings and the false flag are the defaults RunRestore tests for: an empty folder or
  // name means that the option was not given.
  auto options = std::make_shared<RestoreOptions>();
  CLI::App* command = app.add_subcommand("restore", "Put a backed-up file back, to its old place or elsewhere");
  command->add_option("ID", options->id, "The backup's id (see 'vxbak list')")->required()->check(CLI::PositiveNumber);
  command->add_option("--to", options->folder, "Folder to restore into (default: the file's old folder)")
      ->type_name("FOLDER");
  command->add_option("--as", options->name, "File name to restore as (default: the file's old name)")
      ->type_name("NAME");
  command->add_flag("--overwrite", options->overwrite, "Replace a file that exists at the target");
  command->footer(
      "The backup stays in the quarantine and can be restored again.\n"
      "Example:\n  vxbak restore 12 --to /tmp/restored --as invoice.exe.sample");
  OnChosen(command, context, options, RunRestore);
}

}  // namespace vxcli
