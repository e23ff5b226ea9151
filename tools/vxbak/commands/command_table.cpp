#include <string>

#include "commands/commands.h"

namespace vxcli {

namespace {

constexpr AddCommand kCommands[] = {
    AddBackupCommand, AddListCommand,    AddShowCommand,       AddRestoreCommand, AddRemovalCommands,
    AddExportCommand, AddCheckCommand,   AddArchiveCommands,   AddFleetCommands,  AddCatCommand,
    AddStatsCommand,  AddConsoleCommand, AddCompletionCommand,
};

// The example of a command whose own file gives none in its help.
struct Example {
  const char* command;
  const char* text;
};
constexpr Example kExamples[] = {
    {"push", "Example:\n  vxbak push --jobs 8"},
    {"remote", "Examples:\n  vxbak remote list --host ann-laptop\n  vxbak remote fetch ARCHIVE_NAME --to /tmp/fetched"},
    {"remote list", "Example:\n  vxbak remote list --json"},
    {"remote fetch", "Example:\n  vxbak remote fetch 0123456789abcdef0123456789abcdef01234567.zqb --to /tmp/fetched"},
};

void AddExamples(CLI::App& command, const std::string& path) {
  for (CLI::App* sub : command.get_subcommands([](CLI::App*) { return true; })) {
    std::string name = path.empty() ? sub->get_name() : path + " " + sub->get_name();
    if (sub->get_footer().empty()) {
      for (const Example& example : kExamples) {
        if (name == example.command) sub->footer(example.text);
      }
    }
    AddExamples(*sub, name);
  }
}

}  // namespace

void AddCommands(CLI::App& app, Context& context) {
  for (AddCommand add : kCommands) add(app, context);
  AddExamples(app, std::string());
}

}  // namespace vxcli
