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
  // Keeps a reference and no copy: the CModule must outlive this object. The adapter lets the
  // fleet library create objects and free strings through the interface alone, without knowing
  // CModule.
  explicit CHostModule(const CModule& module) : module_(module) {}
  HRESULT Create(REFIID riid, void** object) const override { return module_.Create(riid, object); }
  void FreeString(BSTR text) const override { module_.FreeString(text); }

 private:
  const CModule& module_;
};

// Takes the options by non-const reference because it completes them: the parser has filled in the
// flags, and the path conversion is added here just before the run.
int RunPushCommand(Context& context, vxfleet::PushOptions& options) {
  options.hostPath = [](const WString& modulePath) { return HostPath(modulePath); };
  // The temporary adapter lives until the full expression ends, so it is there for the whole of
  // RunPush. It is gone once RunPush returns, and nothing may hold on to it beyond that.
  return vxfleet::RunPush(options, CHostModule(context.Module()));
}

// Listing reads the bucket and needs neither the host's module nor its settings, so the context
// stays unused.
int RunListCommand(Context&, const vxfleet::RemoteListOptions& options) { return vxfleet::RunRemoteList(options); }

int RunFetchCommand(Context& context, vxfleet::RemoteFetchOptions& options) {
  // The password comes from this program's settings and not from an option, so it is put in after
  // parsing. The fetched archive is checked under it.
  options.archivePassword = ArchivePassword();
  return vxfleet::RunRemoteFetch(options, CHostModule(context.Module()));
}

#else

// The structs of this branch repeat the field names that the option code below binds to. That lets
// AddStoreOptions and AddFleetCommands compile unchanged in both builds; an option added there
// needs its field here as well.
struct FleetFlags {
  std::string endpoint, bucket, hostId, profile, secretKeyFile, caFile;
  // Zero is outside the ranges the parser accepts (both start at 1), so it remains just when the
  // option was not given.
  long timeoutSeconds = 0, minRateKiB = 0;
};
struct PushOptions {
  FleetFlags flags;
  int jobs = 4;
  bool repair = false;
};
struct RemoteListOptions {
  FleetFlags flags;
  bool json = false;
  std::string hostId;
};
struct RemoteFetchOptions {
  FleetFlags flags;
  std::string archiveName, folder;
  bool overwrite = false;
};

// Runs after the command line has been parsed. A mistyped option is therefore still a usage error,
// and a well-formed command gets this message with kExitFailed.
int NotBuilt() {
  ReportError(
      "the fleet commands (push, remote) are not part of this build: it has no libcurl (the Windows build); "
      "use the Linux build of vxbak for them");
  return kExitFailed;
}
// The options are taken by const reference here, while the other branch takes some by non-const
// reference. The lambdas in AddFleetCommands pass an lvalue that binds to either.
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

// The settings every fleet command reads, named in its --help with the
// variables that stand for them.
void AddStoreOptions(CLI::App* command, FleetFlags& flags) {
  // An option that is not given leaves its field as it was constructed. The environment variables
  // in these help texts are not read here, so the parser cannot tell a missing setting from one
  // that a variable supplies.
  command->add_option("--endpoint", flags.endpoint, "S3 endpoint, http[s]://host[:port] (or VXBAK_S3_ENDPOINT)")
      ->type_name("URL");
  command->add_option("--bucket", flags.bucket, "Bucket of the fleet (or VXBAK_S3_BUCKET)")->type_name("NAME");
  command
      ->add_option("--profile", flags.profile,
                   "Profile of the shared credentials file (or AWS_PROFILE; the file: AWS_SHARED_CREDENTIALS_FILE, "
                   "default ~/.aws/credentials)")
      ->type_name("NAME");
  command
      ->add_option("--secret-key-file", flags.secretKeyFile,
                   "File whose first line is the secret key (instead of AWS_SECRET_ACCESS_KEY)")
      ->type_name("FILE");
  command
      ->add_option("--ca-file", flags.caFile,
                   "Certificate authorities to trust for an https endpoint (or AWS_CA_BUNDLE); the certificate is "
                   "always verified")
      ->type_name("FILE");
  // Accepts one second up to a day (86400 seconds). The empty description keeps the range check
  // from adding its own text to the option's line in --help; the check itself still applies.
  command
      ->add_option("--timeout", flags.timeoutSeconds,
                   "Seconds every request may take beyond its size at the minimum rate (or VXBAK_S3_TIMEOUT; "
                   "default 30)")
      ->type_name("SECONDS")
      ->check(CLI::Range(1L, 86400L).description(""));
  // The upper bound is 10485760 KiB, which is 10 GiB per second. The lower bound of 1 keeps out a
  // rate of zero, by which no time for a transfer's size could be worked out.
  command
      ->add_option("--min-rate", flags.minRateKiB,
                   "KiB per second a transfer must keep up (or VXBAK_S3_MIN_RATE; default 64)")
      ->type_name("KIB")
      ->check(CLI::Range(1L, 10485760L).description(""));
  command->footer(
      "Credentials: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, else the profile (--profile, AWS_PROFILE or "
      "default) of the shared credentials file; --secret-key-file gives the secret key from a file. Region: "
      "AWS_REGION (default us-east-1). The secret key is never shown.");
}

}  // namespace

// Registers `push` at the top level and `list` and `fetch` below `remote`. Each has its own shared
// options object, which the parser's references and the OnChosen callback both rely on after this
// function has returned.
void AddFleetCommands(CLI::App& app, Context& context) {
  auto push = std::make_shared<PushOptions>();
  CLI::App* pushCommand = app.add_subcommand(
      "push",
      "Upload every listed backup that the fleet's bucket lacks: its archive (once for all machines), then "
      "its manifest");
  // Values outside 1 to 64 are refused while parsing, so the run starts with at least one upload
  // at a time.
  pushCommand->add_option("--jobs", push->jobs, "Uploads in parallel (default 4)")
      ->type_name("N")
      ->check(CLI::Range(1, 64).description(""));
  pushCommand->add_flag("--repair", push->repair,
                        "Replace an object under an archive's key that is damaged (only if it is still the one seen)");
  AddStoreOptions(pushCommand, push->flags);
  // Added here and not in AddStoreOptions because it names this machine as the one uploading. The
  // similar --host of `remote list` is a filter and goes into a field of its own.
  pushCommand
      ->add_option("--host-id", push->flags.hostId,
                   "This machine's name in the bucket (or VXBAK_HOST_ID; default: the machine's id)")
      ->type_name("ID");
  // The lambda takes its options by non-const reference because RunPushCommand adds the path
  // conversion to them in the build that has the fleet library.
  OnChosen(pushCommand, context, push, [](Context& c, PushOptions& o) { return RunPushCommand(c, o); });

  CLI::App* remote = app.add_subcommand("remote", "The fleet's backups in the bucket: list, fetch");
  // `vxbak remote` alone is a usage error: exactly one of the subcommands must follow, since
  // `remote` has no action of its own.
  remote->require_subcommand(1);
  // The store options belong to `list` and `fetch`, so the help of `remote` would not show them.
  // This text sums them up and has to be kept in step with AddStoreOptions.
  remote->footer(
      "Settings of list and fetch: --endpoint (VXBAK_S3_ENDPOINT), --bucket (VXBAK_S3_BUCKET), --profile "
      "(AWS_PROFILE, AWS_SHARED_CREDENTIALS_FILE), --secret-key-file, --ca-file (AWS_CA_BUNDLE), --timeout "
      "(VXBAK_S3_TIMEOUT), --min-rate (VXBAK_S3_MIN_RATE); credentials AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY; "
      "region AWS_REGION. fetch checks archives under the archive password (VXBAK_ARCHIVE_PASSWORD or qv.local.ini).");
  auto list = std::make_shared<RemoteListOptions>();
  CLI::App* listCommand = remote->add_subcommand(
      "list",
      "One line per content: on how many machines and in how many backups, threat names, first and last "
      "backup time");
  listCommand->add_flag("--json", list->json, "The manifests themselves, as a JSON array");
  // Bound to the list's own `hostId` and not to `flags.hostId`, so that choosing whose backups to
  // show does not change the name this machine goes by.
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
  fetchCommand->add_flag("--overwrite", fetch->overwrite, "Replace a file of the archive's name in FOLDER");
  AddStoreOptions(fetchCommand, fetch->flags);
  // Non-const for the same reason as in `push`: the archive password is put into the options when
  // the command runs.
  OnChosen(fetchCommand, context, fetch, [](Context& c, RemoteFetchOptions& o) { return RunFetchCommand(c, o); });
}

}  // namespace vxcli
