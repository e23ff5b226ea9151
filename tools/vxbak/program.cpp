#include "program.h"

#include <exception>
#include <new>
#include <sstream>

#include "commands/commands.h"
#include "console.h"
#include "messages.h"
#include "os/interrupt.h"

#ifndef VXBAK_VERSION
#define VXBAK_VERSION "0.0.0"
#endif

namespace vxcli {

namespace {

constexpr char kDescription[] =
    "vxbak keeps suspicious files in a quarantine: password-protected archives with an index, from which each "
    "file can be restored later.";

constexpr char kFooter[] =
    "Examples:\n"
    "  vxbak backup ./invoice.exe --threat Trojan.Agent --level 3\n"
    "  vxbak list\n"
    "  vxbak restore 12 --to /tmp/restored\n"
    "  vxbak --data-dir /tmp/q check\n"
    "\n"
    "Run 'vxbak COMMAND --help' for the options and an example of one command.";

int ReportParseError(CLI::App& app, const CLI::ParseError& error) {
  std::ostringstream out;
  std::ostringstream err;
  int code = app.exit(error, out, err);
  Out(out.str());
  if (code == static_cast<int>(CLI::ExitCodes::Success)) return kExitOk;
  // CLI11 writes "ERROR: ..." or "... Run with --help"; say it our way.
  // Its "NAME: " before a check's own text that names the value already goes.
  std::string text = error.what();
  size_t colon = text.find(": ");
  if (colon != std::string::npos && colon > 0 && text.compare(colon + 2, colon, text, 0, colon) == 0)
    text.erase(0, colon + 2);
  return ReportUsageError(text);
}

// The first word that is neither an option nor an option's value names the
// command; CLI11 would only say that a command is missing.
std::string UnknownCommand(CLI::App& app, const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // These options take their value as the next word: in "--threads 4 list" the 4 is skipped and
    // "list" is tested. The form "--threads=4" is one word and falls to the dash test below. A new
    // global option with a value must be added here, or its value is taken for a command.
    if (word == "--data-dir" || word == "--threads") {
      ++i;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    // The filter accepts everything because, without one, CLI11 returns only the commands already
    // parsed, and nothing has been parsed yet.
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
      if (command->get_name() == word) return std::string();
    }
    return word;
  }
  // No command word at all is not an unknown command; the parser reports it through
  // require_subcommand.
  return std::string();
}

// Commands that only read the quarantine: they never create one.
bool ReadsQuarantineOnly(const std::string& command) {
  for (const char* name : {"list", "show", "check", "export", "restore", "stats", "cat"}) {
    if (command == name) return true;
  }
  return false;
}

// Commands that, on a signal, finish or undo the step at hand and stop
// (see os/interrupt.h); the others end at once.
bool StopsAtSafePoints(const std::string& command) {
  for (const char* name : {"backup", "restore", "zip", "unzip", "remove", "clear", "purge", "console", "remote fetch"}) {
    if (command == name) return true;
  }
  return false;
}

// The command named on the line, with its subcommand ("remote list"), for
// the messages of usage errors; empty when none is named.
std::string NamedCommand(CLI::App& app, const std::vector<std::string>& arguments) {
  CLI::App* level = &app;
  std::string name;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--data-dir" || word == "--threads") {
      ++i;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    CLI::App* chosen = nullptr;
    for (CLI::App* command : level->get_subcommands([](CLI::App*) { return true; })) {
      if (command->get_name() == word) chosen = command;
    }
    if (chosen == nullptr) break;
    name += (name.empty() ? "" : " ") + word;
    level = chosen;
  }
  return name;
}

bool AsksForJson(const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--") break;
    if (arguments[i] == "--json") return true;
  }
  return false;
}

int Run(const std::vector<std::string>& arguments) {
  Context context;
  CLI::App app(kDescription, "vxbak");
  app.set_version_flag("--version", std::string("vxbak ") + VXBAK_VERSION, "Print the program's version and exit");
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.require_subcommand(1);
  // Global options may also follow the command's name.
  app.fallthrough();
  CLI::Option* dataDir =
      app.add_option("--data-dir", context.settings.dataDir,
                     "Folder that serves as the common application-data folder for this run; the quarantine is "
                     "DIR/VradQuarantine (Linux only)")
          ->type_name("DIR");
  app.add_option("--threads", context.settings.threads,
                 "Compression threads of the archive writer for this run (default: one per core)")
      ->type_name("N")
      ->check(CLI::Range(1, 256).description(""));
  AddCommands(app, context);
  // Set after the commands are added, which would inherit it: each command's
  // help carries its own example.
  app.footer(kFooter);
  std::string command = NamedCommand(app, arguments);
  SetJsonErrors(AsksForJson(arguments));
  SetCommandName(command);
  context.readsQuarantineOnly = ReadsQuarantineOnly(command);

  std::string unknown = UnknownCommand(app, arguments);
  if (!unknown.empty()) return ReportUsageError("unknown command '" + unknown + "'");

  std::vector<const char*> argv;
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    return ReportParseError(app, error);
  }
  if (!context.action) return kExitUsage;
  // An empty folder would leave the module to the machine's own quarantine.
  if (dataDir->count() > 0 && context.settings.dataDir.empty())
    return ReportUsageError("--data-dir needs a folder; an empty one is refused");
  if (!context.Start()) return kExitFailed;
  if (StopsAtSafePoints(command)) return context.action();
  // Every other command may end at any moment, as without a catcher.
  AbandonableScope anyMoment(WString(), "stopped");
  return context.action();
}

}  // namespace

int RunProgram(const std::vector<std::string>& arguments) {
  CatchInterrupts();
  int exitCode = kExitFailed;
  try {
    exitCode = Run(arguments);
  } catch (const std::bad_alloc&) {
    ReportError("not enough memory");
  } catch (const std::exception& error) {
    ReportError(std::string("internal error: ") + error.what());
  }
  // A signal that came while the work went on ends with its own code.
  if (Interrupted() && exitCode != kExitUsage) {
    exitCode = InterruptExitCode();
    ReportError("interrupted; what was done before the signal stands, the step under way was finished or undone");
  }
  PrintJsonError(exitCode);
  return exitCode;
}

}  // namespace vxcli
