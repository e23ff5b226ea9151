// vxbak remote list [--json] [--host ID] and vxbak remote fetch ARCHIVE_NAME
// --to FOLDER: the fleet's backups in the bucket (the work:
// tools/vxbak/fleet/remote_*_command.cpp; in a build without libcurl,
// fleet_not_built.cpp).
#include "commands/commands.h"
#include "commands/store_options.h"
#include "fleet_commands.h"
#include "settings.h"

namespace vxcli {

namespace {

// Registers remote list and remote fetch under one parent command and prepares the fetch's options
// for its run. Each subcommand fills its own shared options object, which goes to OnChosen with a
// handler. The list's handler forwards the options unchanged, while the fetch goes through
// RunFetchCommand, which adds the archive password at the start of the run because no option
// registered here carries it.
int RunFetchCommand(Context& context, vxfleet::RemoteFetchOptions& options) {
  options.archivePassword = ArchivePassword();
  return vxfleet::RunRemoteFetch(options, context);
}

}  // namespace

void AddRemoteCommands(CLI::App& app, Context& context) {
  CLI::App* remote = app.add_subcommand("remote", "The fleet's backups in the bucket: list, fetch");
  // Exactly one subcommand must follow, so a bare 'vxbak remote' is a usage error instead of a run
  // that does nothing.
  remote->require_subcommand(1);
  remote->footer(
      "Settings of list and fetch: --endpoint (VXBAK_S3_ENDPOINT), --bucket (VXBAK_S3_BUCKET), --profile "
      "(AWS_PROFILE, AWS_SHARED_CREDENTIALS_FILE), --secret-key-file, --ca-file (AWS_CA_BUNDLE), --timeout "
      "(VXBAK_S3_TIMEOUT), --min-rate (VXBAK_S3_MIN_RATE); credentials AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY; "
      "region AWS_REGION. fetch checks archives under the archive password (VXBAK_ARCHIVE_PASSWORD or qv.local.ini).\n"
      "\n"
      "Examples:\n  vxbak remote list --host ann-laptop\n  vxbak remote fetch ARCHIVE_NAME --to /tmp/fetched");

  // Shared ownership, because the options registered below keep references into the object that
  // are written during parsing, after this function has ended.
  auto list = std::make_shared<vxfleet::RemoteListOptions>();
  CLI::App* listCommand = remote->add_subcommand(
      "list",
      "One line per content: on how many machines and in how many backups, threat names, first and last "
      "backup time");
  listCommand->add_flag("--json", list->json, "The manifests themselves, as a JSON array");
  listCommand->add_option("--host", list->hostId, "Only this machine's backups")->type_name("ID");
  AddStoreOptions(listCommand, list->flags, "Example:\n  vxbak remote list --json");
  // The lambda only drops the context, which RunRemoteList does not take.
  OnChosen(listCommand, context, list,
           [](Context&, const vxfleet::RemoteListOptions& o) { return vxfleet::RunRemoteList(o); });

  auto fetch = std::make_shared<vxfleet::RemoteFetchOptions>();
  CLI::App* fetchCommand =
      remote->add_subcommand("fetch", "Download an archive, check it, and only then put it into FOLDER");
  fetchCommand->add_option("archive", fetch->archiveName, "Archive name: 40 hexadecimal digits and .zqb")
      ->required()
      ->type_name("ARCHIVE_NAME");
  fetchCommand->add_option("--to", fetch->folder, "Folder to put the checked archive in")
      ->required()
      ->type_name("FOLDER");
  fetchCommand->add_flag("--overwrite", fetch->overwrite, "Replace a file of the archive's name in FOLDER");
  AddStoreOptions(fetchCommand, fetch->flags,
                  "Example:\n  vxbak remote fetch 0123456789abcdef0123456789abcdef01234567.zqb --to /tmp/fetched");
  // No lambda is needed here: RunFetchCommand already has the handler's shape. It takes the
  // options by non-const reference because it stores the password in them.
  OnChosen(fetchCommand, context, fetch, RunFetchCommand);
}

}  // namespace vxcli
