// vxbak export ID DEST [--overwrite]
#include <new>

#include "archive_check.h"
#include "archive_receiver.h"
#include "arguments.h"
#include "backups.h"
#include "commands/commands.h"
#include "commands/documents.h"
#include "console.h"
#include "digest.h"
#include "file_copy.h"
#include "host_path.h"
#include "json_writer.h"
#include "messages.h"
#include "settings.h"
#include "text.h"

namespace vxcli {

namespace {

// What the parser fills in for one run of the command. RunExport turns `destination` into a module
// path, gives it to a CopyingReceiver and lets HandOver pass the archive to that receiver.
struct ExportOptions {
  LONGLONG id = 0;
  std::string destination;
  bool overwrite = false;
  bool json = false;
};

// Receives the archive that HandOverArchive hands over and copies it to the
// destination.
class CopyingReceiver final : public CStackReceiver {
 public:
  CopyingReceiver(WString destination, bool overwrite) : destination_(std::move(destination)), overwrite_(overwrite) {}

  // The path that Receive settled on, which differs from the destination given when that is a
  // folder. It is empty until Receive has run, and RunExport uses this to tell whether a failure
  // came before the copy.
  const WString& Written() const { return written_; }

 private:
  HRESULT Receive(LPCWSTR archivePath, const HandOverInfo*) override {
    WString target = destination_;
    // Into a folder, the archive keeps its own name.
    DWORD attributes = GetFileAttributesW(target.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, the directory bit among them, so it must be
    // ruled out first. Otherwise a DEST that does not exist yet would be taken for a folder, and
    // the archive's name would be appended to it.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      target = JoinModulePath(target, LastComponentOf(archivePath));
    // Noted before the copy is tried, so that the message about a failed copy names the file
    // itself and not just the folder the user gave.
    written_ = target;
    return CopyFileSafely(archivePath, target, overwrite_, true);
  }

  WString destination_;
  bool overwrite_;
  WString written_;
};

// Hands the verified archive over; the failure of the handing over itself
// is left to the caller (`handOver`), who knows where it went.
int HandOver(Context& context, LONGLONG backupId, IQVArchiveReceiver& receiver, std::string& name, HRESULT& handOver) {
  // Set at the start because the early returns below report their own failures. They leave
  // `handOver` a success, which tells the caller that there is nothing more to report.
  handOver = S_OK;
  Store store;
  if (!store.Open(context)) return kExitFailed;
  std::string subject = "backup " + std::to_string(backupId);
  BackupSummary summary = {};
  WString source;
  // The lookup also gives the MD5 and CRC-32 from which the archive's name is built below;
  // `source`, the path of the backed-up file, is not needed here.
  HRESULT found = LookUpSummary(store, backupId, summary, source);
  if (FAILED(found)) {
    ReportFailure(subject, Operation::Lookup, found);
    return kExitFailed;
  }
  // A damaged archive is no sample to hand on: it is read first, as a
  // restore would read it.
  name = ArchiveName(summary.md5, summary.crc32);
  // The whole check runs before the receiver is called, so a damaged archive leaves nothing at the
  // destination. `name` is already set by then, and the caller gets it even when the verdict is
  // bad.
  ArchiveVerdict verdict =
      VerifyArchive(context, JoinModulePath(QuarantineFolder(), FromUtf8(name)), summary.crc32, ArchivePassword());
  if (!verdict.sound) {
    ReportCause(subject, "its archive " + name + " is not exported: " + verdict.reason + "; 'vxbak check' tells more",
                VXBAK_E_ARCHIVE_UNREADABLE);
    return kExitFailed;
  }
  BackupId id = MakeId(backupId);
  // The receiver learns the backup's time through the caller's record.
  handOver = store.Backup()->HandOverArchive(&id, &receiver, &summary, 0);
  // The exit code alone does not say who reports. kExitFailed with a failed `handOver` is still
  // unreported, while kExitFailed with S_OK has had its message.
  return FAILED(handOver) ? kExitFailed : kExitOk;
}

// Runs the command in three steps: the path is checked, HandOver does the work through the
// receiver, and the outcome is reported. Standard output gets a result just when all of them
// succeeded.
int RunExport(Context& context, const ExportOptions& options) {
  WString destination = ModulePath(options.destination);
  if (destination.empty()) {
    return ReportUsageError(options.destination + ": the path is not valid");
  }
  std::string subject = "backup " + std::to_string(options.id);
  CopyingReceiver receiver(destination, options.overwrite);
  std::string name;
  HRESULT result = S_OK;
  int exitCode = HandOver(context, options.id, receiver, name, result);
  // Tested before `exitCode`, since a failed handing over sets both and this is the one case that
  // HandOver leaves unreported. With the tests swapped, the command would fail without a message.
  if (FAILED(result)) {
    std::string target = receiver.Written().empty() ? options.destination : HostPath(receiver.Written());
    ReportFailure(subject + " to " + target, Operation::Export, result);
    return kExitFailed;
  }
  if (exitCode != kExitOk) return exitCode;
  if (options.json) {
    Out(JsonValue::Object()
            .Set("id", JsonValue::Number(options.id))
            .Set("path", JsonValue::String(HostPath(receiver.Written())))
            .Set("archive", JsonValue::String(name))
            .Serialize());
  } else {
    Out("exported " + subject + " to " + HostPath(receiver.Written()) +
        " (a password-protected ZIP archive holding pack.ovzip and pack.info.ovzip)\n");
  }
  return kExitOk;
}

}  // namespace

// The same work for a receiver of the caller's choice. Without a destination to name, the message
// for a failed handing over gives the backup alone. Testing `result` and not `exitCode` keeps
// failures that HandOver has reported from being reported twice.
int HandOverBackupArchive(Context& context, LONGLONG id, IQVArchiveReceiver& receiver, std::string& archiveName) {
  HRESULT result = S_OK;
  int exitCode = HandOver(context, id, receiver, archiveName, result);
  if (FAILED(result)) ReportFailure("backup " + std::to_string(id), Operation::Export, result);
  return exitCode;
}

void AddExportCommand(CLI::App& app, Context& context) {
  // The parser keeps references to these fields and fills them after this function has returned,
  // so they live in a shared object that OnChosen receives too, not on the stack.
  auto options = std::make_shared<ExportOptions>();
  CLI::App* command = app.add_subcommand("export", "Copy a backup's archive out of the quarantine");
  command->add_option("ID", options->id, "The backup's id (see 'vxbak list')")->required()->check(BackupIdCheck());
  command->add_option("DEST", options->destination, "File to write, or folder to write the archive into")->required();
  command->add_flag("--overwrite", options->overwrite, "Replace a file that exists at DEST");
  command->add_flag("--json", options->json, "Print the result as JSON");
  command->footer(
      "The archive is read first (a damaged one is not exported), handed over by the module, as to an\n"
      "uploader, and copied to DEST, readable by its owner only.\n"
      "Example:\n  vxbak export 12 /tmp/sample.zqb");
  OnChosen(command, context, options, RunExport);
}

}  // namespace vxcli
