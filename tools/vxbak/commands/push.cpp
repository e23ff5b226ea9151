// vxbak push [--jobs N] [--repair]: the machine's backups to the fleet's
// bucket (the work: tools/vxbak/fleet/push_command.cpp; in a build without
// libcurl, fleet_not_built.cpp).
#include "commands/commands.h"
#include "commands/store_options.h"
#include "fleet_commands.h"

namespace vxcli {

// Registers the push subcommand, binds its options into one shared PushOptions, and gives OnChosen
// a handler that forwards them with the context to vxfleet::RunPush.
void AddPushCommand(CLI::App& app, Context& context) {
  // The parser writes its values into this object after this function has returned, so a plain
  // local would leave it with dangling references; that is why the object is shared.
  auto options = std::make_shared<vxfleet::PushOptions>();
  CLI::App* command = app.add_subcommand(
      "push",
      "Upload every listed backup that the fleet's bucket lacks: its archive (once for all machines), then "
      "its manifest");
  // The range includes both ends: 1 and 64 pass, 0 and 65 are usage errors. Its empty description
  // keeps the bounds out of the help's type column.
  command->add_option("--jobs", options->jobs, "Uploads in parallel (default 4)")
      ->type_name("N")
      ->check(CLI::Range(1, 64).description(""));
  command->add_flag("--repair", options->repair,
                    "Replace an object under an archive's key that is damaged (only if it is still the one seen)");
  AddStoreOptions(command, options->flags, "Example:\n  vxbak push --jobs 8");
  command
      ->add_option("--host-id", options->flags.hostId,
                   "This machine's name in the bucket (or VXBAK_HOST_ID; default: the machine's id)")
      ->type_name("ID");
  OnChosen(command, context, options, [](Context& c, const vxfleet::PushOptions& o) { return vxfleet::RunPush(o, c); });
}

}  // namespace vxcli
