/*
 * Runs a fixed table of adder functions against one parser and context; table order is
 * registration order, and a command absent from it is not registered here.
 */
#include "commands/commands.h"

namespace vxcli {

namespace {

constexpr AddCommand kCommands[] = {
    AddBackupCommand, AddListCommand,  AddShowCommand,    AddRestoreCommand,    AddRemovalCommands,
    AddExportCommand, AddCheckCommand, AddArchiveCommands, AddPushCommand,      AddRemoteCommands,
    AddCatCommand,    AddStatsCommand, AddConsoleCommand,  AddCompletionCommand,
};

}  // namespace

void AddCommands(CLI::App& app, Context& context) {
  for (AddCommand add : kCommands) add(app, context);
}

}  // namespace vxcli
