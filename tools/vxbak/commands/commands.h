// The program's commands. Each file adds its command (or group of commands)
// to the parser; the table in command_table.cpp lists them all, so a new
// command is one new file and one line there.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>

#include "context.h"

namespace vxcli {

using AddCommand = void (*)(CLI::App& app, Context& context);

void AddBackupCommand(CLI::App& app, Context& context);
void AddListCommand(CLI::App& app, Context& context);
void AddShowCommand(CLI::App& app, Context& context);
void AddRestoreCommand(CLI::App& app, Context& context);
void AddRemovalCommands(CLI::App& app, Context& context);  // remove, clear, purge
void AddExportCommand(CLI::App& app, Context& context);
void AddCheckCommand(CLI::App& app, Context& context);
void AddArchiveCommands(CLI::App& app, Context& context);  // zip, unzip
void AddPushCommand(CLI::App& app, Context& context);
void AddRemoteCommands(CLI::App& app, Context& context);  // remote list, remote fetch
void AddCatCommand(CLI::App& app, Context& context);
void AddStatsCommand(CLI::App& app, Context& context);
void AddCompletionCommand(CLI::App& app, Context& context);
void AddConsoleCommand(CLI::App& app, Context& context);

// Adds every command, in the order --help lists them.
void AddCommands(CLI::App& app, Context& context);

// Makes `run` the action of `command` once the command line has chosen it.
template <typename Options, typename Run>
void OnChosen(CLI::App* command, Context& context, std::shared_ptr<Options> options, Run run) {
  command->callback(
      [&context, options, run] { context.action = [&context, options, run] { return run(context, *options); }; });
}

}  // namespace vxcli
