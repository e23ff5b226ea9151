// vxbak push [--jobs N], vxbak remote list [--json] [--host ID],
// vxbak remote fetch ARCHIVE_NAME --to FOLDER: the fleet's central store over
// the S3 API (tools/vxbak/fleet). A build without libcurl (Windows) keeps the
// commands in the parser so that they answer with a clear message.
#include "commands/commands.h"
#include "messages.h"

#if defined(VXBAK_HAVE_FLEET)
#include "fleet_commands.h"
#include "host_path.h"
#include "settings.h"
#endif

namespace vxcli {

namespace {

#if defined(VXBAK_HAVE_FLEET)

// The host's loaded module, as the fleet commands reach it.
class CHostModule final : public vxfleet::IFleetModule {
 public:
  // Keeps a reference, so the module must outlive this object. The run functions below pass a
  // temporary, which lasts until the fleet call returns.
  explicit CHostModule(const CModule& module) : module_(module) {}
  HRESULT Create(REFIID riid, void** object) const override { return module_.Create(riid, object); }
  void FreeString(BSTR text) const override { module_.FreeString(text); }

 private:
  const CModule& module_;
};

// Takes the options by non-const reference because hostPath does not come from the command line
// and is filled in here, after parsing and before the push starts.
int RunPushCommand(Context& context, vxfleet::PushOptions& options) {
  options.hostPath = [](const WString& modulePath) { return HostPath(modulePath); };
  return vxfleet::RunPush(options, CHostModule(context.Module()));
}

// The context is unnamed because listing works from the options alone and does not ask for the
// host's module.
int RunListCommand(Context&, const vxfleet::RemoteListOptions& options) { return vxfleet::RunRemoteList(options); }

int RunFetchCommand(Context& context, vxfleet::RemoteFetchOptions& options) {
  // No option sets the password; it is supplied here just before the fetch, so that it does not
  // appear on the command line.
  options.archivePassword = ArchivePassword();
  return vxfleet::RunRemoteFetch(options, CHostModule(context.Module()));
}

#else

// These structs repeat the field names that AddFleetCommands binds, so that the same registration
// code compiles in both builds. An option added there needs its field here too, or the build
// without libcurl breaks.
struct FleetFlags {
  std::string endpoint, bucket, hostId;
};
struct PushOptions {
  FleetFlags flags;
  // The help text of --jobs states this default in words, so the two must change together.
  int jobs = 4;
};
struct RemoteListOptions {
  FleetFlags flags;
  bool json = false;
  // The machine to filter by, set by --host. It is separate from flags.hostId, which push sets
  // through --host-id to name this machine.
  std::string hostId;
};
struct RemoteFetchOptions {
  FleetFlags flags;
  std::string archiveName, folder;
};

// Returns the failure code, so a script that calls a fleet command in this build sees an error and
// not an empty success.
int NotBuilt() {
  ReportError(
      "the fleet commands (push, remote) are not part of this build: it has no libcurl (the Windows build); "
      "use the Linux build of vxbak for them");
  return kExitFailed;
}
int RunPushCommand(Context&, const PushOptions&) { return NotBuilt(); }
int RunListCommand(Context&, const RemoteListOptions&) { return NotBuilt(); }
int RunFetchCommand(Context&, const RemoteFetchOptions&) { return NotBuilt(); }

#endif

#if defined(VXBAK_HAVE_FLEET)
using vxfleet::FleetFlags;
using vxfleet::PushOptions;
using vxfleet::RemoteFetchOptions;
using vxfleet::RemoteListOptions;
#endif

// Binds the options that push, list and fetch share. The flags must outlive parsing, which holds
// because they sit inside the shared options of the command. A field stays empty when its option
// is not given. --host-id is added separately, as push alone takes it.
void AddStoreOptions(CLI::App* command, FleetFlags& flags) {
  command->add_option("--endpoint", flags.endpoint, "S3 endpoint, http[s]://host[:port] (or VXBAK_S3_ENDPOINT)")
      ->type_name("URL");
  command->add_option("--bucket", flags.bucket, "Bucket of the fleet (or VXBAK_S3_BUCKET)")->type_name("NAME");
}

}  // namespace

void AddFleetCommands(CLI::App& app, Context& context) {
  auto push = std::make_shared<PushOptions>();
  CLI::App* pushCommand = app.add_subcommand(
      "push",
      "Upload every listed backup that the fleet's bucket lacks: its archive (once for all machines), then "
      "its manifest");
  // The range includes both ends: 1 and 64 pass, 0 and 65 are refused during parsing. The empty
  // description keeps the check from adding its own range text to the help line.
  pushCommand->add_option("--jobs", push->jobs, "Uploads in parallel (default 4)")
      ->type_name("N")
      ->check(CLI::Range(1, 64).description(""));
  AddStoreOptions(pushCommand, push->flags);
  pushCommand
      ->add_option("--host-id", push->flags.hostId,
                   "This machine's name in the bucket (or VXBAK_HOST_ID; default: the machine's id)")
      ->type_name("ID");
  // OnChosen passes the options as a non-const reference. That lets the fleet build fill in fields
  // at run time, and it binds equally well to the const parameter of the other build.
  OnChosen(pushCommand, context, push, [](Context& c, PushOptions& o) { return RunPushCommand(c, o); });

  CLI::App* remote = app.add_subcommand("remote", "The fleet's backups in the bucket: list, fetch");
  // Exactly one subcommand must follow, so a bare 'vxbak remote' is a parse error and does not
  // quietly do nothing.
  remote->require_subcommand(1);
  auto list = std::make_shared<RemoteListOptions>();
  CLI::App* listCommand = remote->add_subcommand(
      "list",
      "One line per content: on how many machines and in how many backups, threat names, first and last "
      "backup time");
  listCommand->add_flag("--json", list->json, "The manifests themselves, as a JSON array");
  listCommand->add_option("--host", list->hostId, "Only this machine's backups")->type_name("ID");
  AddStoreOptions(listCommand, list->flags);
  OnChosen(listCommand, context, list, [](Context& c, const RemoteListOptions& o) { return RunListCommand(c, o); });

  auto fetch = std::make_shared<RemoteFetchOptions>();
  CLI::App* fetchCommand =
      remote->add_subcommand("fetch", "Download an archive, check it, and only then put it into FOLDER");
  fetchCommand->add_option("archive", fetch->archiveName, "Archive name: 40 hexadecimal digits and .zqb")
      ->required()
      ->type_name("ARCHIVE_NAME");
  fetchCommand->add_option("--to", fetch->folder, "Folder to put the checked archive in")
      ->required()
      ->type_name("FOLDER");
  AddStoreOptions(fetchCommand, fetch->flags);
  OnChosen(fetchCommand, context, fetch, [](Context& c, RemoteFetchOptions& o) { return RunFetchCommand(c, o); });
}

}  // namespace vxcli
