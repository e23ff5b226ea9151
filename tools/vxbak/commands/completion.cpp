// vxbak completion bash|zsh: a shell completion script, written from the
// program's own commands and options, so it never falls behind them.
#include <functional>

#include "commands/commands.h"
#include "console.h"
#include "messages.h"

namespace vxcli {

namespace {

struct CompletionOptions {
  std::string shell;
};

// What the value of an option or a positional argument is, by its name.
enum class ValueKind { None, Any, File, Folder };

// The match is exact and case-sensitive, so the spelling a command gives its operand or option
// type decides the completion: "ARCHIVE" gives File, while "SHELL" falls through to Any, for which
// no paths are offered.
ValueKind KindOfName(const std::string& name) {
  if (name == "DIR" || name == "FOLDER") return ValueKind::Folder;
  if (name == "FILE" || name == "ARCHIVE" || name == "DEST") return ValueKind::File;
  return ValueKind::Any;
}

struct OptionInfo {
  std::vector<std::string> names;  // --long and -s forms
  std::string description;
  // None marks a flag: PathLoop and OptionValueCases pass over it, so the word after it is read as
  // a command or operand.
  ValueKind value = ValueKind::None;
};

// One command (or the program itself, with an empty path), as the shells
// need it.
struct CommandInfo {
  // Words are joined by single spaces, exactly as the generated loop builds cmdpath; the two must
  // agree or the script's case arms won't match.
  std::string path;  // "remote fetch"
  std::string description;
  std::vector<OptionInfo> options;
  std::vector<std::pair<std::string, std::string>> subcommands;  // name, description
  ValueKind positional = ValueKind::None;                        // what its operands are
};

// Walks the command tree depth first and appends each command before its subcommands. The first
// element is therefore the program itself, which OptionsOf relies on when it takes the global
// options from commands.front().
void Collect(const CLI::App& app, const std::string& path, std::vector<CommandInfo>& out) {
  CommandInfo info;
  info.path = path;
  info.description = app.get_description();
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_positional()) {
      ValueKind kind = KindOfName(option->get_name(true));
      // A command has one kind for all its operands. File or Folder replaces whatever was there,
      // while Any only fills an empty slot: operands of kinds Any, then File, give File, and so
      // does the reverse order.
      if (info.positional == ValueKind::None || kind == ValueKind::File || kind == ValueKind::Folder)
        info.positional = kind;
      continue;
    }
    OptionInfo o;
    for (const auto& name : option->get_lnames()) o.names.push_back("--" + name);
    for (const auto& name : option->get_snames()) o.names.push_back("-" + name);
    // Dropping nameless options keeps names non-empty, so OptionsOf may call front() on it. Long
    // names were added first, so front() is the long form wherever there is one.
    if (o.names.empty()) continue;
    o.description = option->get_description();
    // A flag expects no items and stays None. For the others the type name shown in the help picks
    // the kind.
    if (option->get_items_expected_max() > 0) o.value = KindOfName(option->get_type_name());
    info.options.push_back(std::move(o));
  }
  // The filter that accepts everything is needed: without one, CLI11 returns just the subcommands
  // chosen on the current command line.
  std::vector<const CLI::App*> subcommands = app.get_subcommands([](const CLI::App*) { return true; });
  for (const CLI::App* sub : subcommands) info.subcommands.push_back({sub->get_name(), sub->get_description()});
  out.push_back(std::move(info));
  for (const CLI::App* sub : subcommands)
    Collect(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), out);
}

// Text inside single quotes of the shells.
std::string Quoted(const std::string& text) {
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'. A newline becomes a space, which keeps a
  // description on one line of the script.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The loop both shells share: finds the command path among the words before
// the cursor, skipping options and the values of those that take one.
std::string PathLoop(const std::vector<CommandInfo>& commands, const char* wordsArray, const char* first,
                     const char* current) {
  // Collects the value-taking options of all commands together, because the loop meets options
  // before the whole path is known. An option name that takes a value in one command is thus
  // treated as taking one everywhere.
  std::string valued;
  std::string paths;
  for (const auto& command : commands) {
    for (const auto& option : command.options) {
      if (option.value == ValueKind::None) continue;
      for (const auto& name : option.names) {
        // The spaces on both sides make the search match whole names, so "--out" is not mistaken
        // for a part of "--output".
        if (valued.find(" " + name + " ") == std::string::npos) valued += " " + name + " ";
      }
    }
    // The quotes keep a path with a space, such as "remote fetch", one pattern. The program's
    // empty path is left out, so at least one named command is needed for the arm to have a
    // pattern.
    if (!command.path.empty()) paths += std::string(paths.empty() ? "" : "|") + "\"" + command.path + "\"";
  }
  std::string alternatives;
  size_t start = 0;
  // Turns the padded list into case alternatives: " --out  -o " gives "--out|-o". Each name is
  // followed by a space, so end is always found.
  while ((start = valued.find_first_not_of(' ', start)) != std::string::npos) {
    size_t end = valued.find(' ', start);
    alternatives += (alternatives.empty() ? "" : "|") + valued.substr(start, end - start);
    start = end;
  }
  std::string text;
  text += "  local i word cmdpath=\"\"\n";
  text += "  for ((i = " + std::string(first) + "; i < " + current + "; i++)); do\n";
  text += "    word=${" + std::string(wordsArray) + "[i]}\n";
  text += "    case \"$word\" in\n";
  // This arm must precede the general -* arm: its extra i++ steps over the value, which could
  // otherwise be taken for a command name. With no such options the arm is omitted, as one without
  // a pattern is a syntax error.
  if (!alternatives.empty()) text += "      " + alternatives + ") ((i++)); continue ;;\n";
  text += "      -*) continue ;;\n";
  text += "    esac\n";
  // The expansion puts a space after cmdpath only when it is not empty. For "remote fetch x"
  // cmdpath becomes "remote", then "remote fetch"; "remote fetch x" matches no path, so the
  // operand leaves it unchanged.
  text += "    case \"${cmdpath:+$cmdpath }$word\" in\n";
  text += "      " + paths + ") cmdpath=\"${cmdpath:+$cmdpath }$word\" ;;\n";
  text += "    esac\n";
  text += "  done\n";
  return text;
}

// The options a command takes: its own and the program's (global options
// may follow the command's name).
std::vector<const OptionInfo*> OptionsOf(const std::vector<CommandInfo>& commands, const CommandInfo& command) {
  // The pointers refer into the command list, so it must not change while they are in use.
  std::vector<const OptionInfo*> options;
  for (const auto& option : command.options) options.push_back(&option);
  if (!command.path.empty()) {
    for (const auto& option : commands.front().options) {
      // CLI11 gives subcommands their own help flag, so adding the program's would offer it twice.
      // Comparing the first name drops the option with all its names.
      if (option.names.front() != "--help" && option.names.front() != "-h" && option.names.front() != "--version")
        options.push_back(&option);
    }
  }
  return options;
}

// The case arms "PATH|--option") ACTION; return ;; for every option that
// takes a value, in either shell's case syntax; `action` says what completes
// the value.
std::string OptionValueCases(const std::vector<CommandInfo>& commands,
                             const std::function<std::string(const OptionInfo&)>& action) {
  std::string text;
  for (const auto& command : commands) {
    for (const OptionInfo* option : OptionsOf(commands, command)) {
      if (option->value == ValueKind::None) continue;
      std::string pattern;
      for (const auto& name : option->names) {
        if (!pattern.empty()) pattern += '|';
        // The quoted | is literal and the unquoted one separates alternatives: --out and -o of cat
        // give "cat|--out"|"cat|-o". For the program itself the part before the literal | is
        // empty.
        pattern.append(1, '"').append(command.path).append(1, '|').append(name).append(1, '"');
      }
      text.append("    ").append(pattern).append(") ").append(action(*option)).append("; return ;;\n");
    }
  }
  return text;
}

std::string BashScript(const std::vector<CommandInfo>& commands) {
  std::string text =
      "# bash completion for vxbak, written by 'vxbak completion bash'.\n"
      "# Load it in a shell with: source <(vxbak completion bash)\n"
      "_vxbak() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  COMPREPLY=()\n";
  // COMP_WORDS[0] is the program's name, so the search starts at 1; it stops before the word being
  // typed.
  text += PathLoop(commands, "COMP_WORDS", "1", "COMP_CWORD");
  // The value of an option.
  text += "  case \"$cmdpath|$prev\" in\n";
  // For a value of kind Any the action is the no-op ":". Nothing is suggested, but the return that
  // follows still keeps the value from being completed as an operand.
  text += OptionValueCases(commands, [](const OptionInfo& option) -> std::string {
    return option.value == ValueKind::Folder ? "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\"))"
           : option.value == ValueKind::File ? "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))"
                                             : ":";
  });
  text += "  esac\n";
  // Options, sub-commands or operands.
  text += "  case \"$cmdpath\" in\n";
  for (const auto& command : commands) {
    std::string options;
    for (const OptionInfo* option : OptionsOf(commands, command)) {
      for (const auto& name : option->names) options += (options.empty() ? "" : " ") + name;
    }
    std::string subcommands;
    for (const auto& [name, description] : command.subcommands) subcommands += (subcommands.empty() ? "" : " ") + name;
    text += "    \"" + command.path + "\")\n";
    // compgen -W splits its list at spaces, so the names are joined by spaces and quoted as one
    // argument.
    text += "      if [[ $cur == -* ]]; then COMPREPLY=($(compgen -W " + Quoted(options) + " -- \"$cur\"))\n";
    // Subcommands take precedence over operands. With neither subcommands nor a path operand no
    // else branch is written, and COMPREPLY stays empty.
    if (!subcommands.empty()) {
      text += "      else COMPREPLY=($(compgen -W " + Quoted(subcommands) + " -- \"$cur\"))\n";
    } else if (command.positional == ValueKind::File) {
      text += "      else compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    } else if (command.positional == ValueKind::Folder) {
      text += "      else compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- \"$cur\"))\n";
    }
    text += "      fi ;;\n";
  }
  text += "  esac\n";
  text += "}\n";
  text += "complete -F _vxbak vxbak\n";
  return text;
}

// "name:description" for zsh's _describe, the name's colons escaped.
std::string Described(const std::string& name, const std::string& description) {
  // _describe splits at the first unescaped colon, so colons in the description need no escape.
  // Quoting comes last, so that the backslashes reach _describe intact.
  std::string escaped;
  for (char c : name) {
    if (c == ':') escaped += '\\';
    escaped += c;
  }
  return Quoted(escaped + ":" + description);
}

std::string ZshScript(const std::vector<CommandInfo>& commands) {
  std::string text =
      "#compdef vxbak\n"
      "# zsh completion for vxbak, written by 'vxbak completion zsh'. Put it in a folder of $fpath as\n"
      "# _vxbak, or load it in a shell with: source <(vxbak completion zsh)\n"
      "_vxbak() {\n"
      "  local cur=${words[CURRENT]} prev=${words[CURRENT-1]}\n"
      "  local -a choices\n";
  // zsh arrays count from 1, so words[1] is the program and the search starts at 2.
  text += PathLoop(commands, "words", "2", "CURRENT");
  text += "  case \"$cmdpath|$prev\" in\n";
  // Unlike bash, zsh shows the option's description as a hint where the value can't be completed.
  text += OptionValueCases(commands, [](const OptionInfo& option) -> std::string {
    return option.value == ValueKind::Folder ? "_files -/"
           : option.value == ValueKind::File ? "_files"
                                             : "_message " + Quoted(option.description);
  });
  text += "  esac\n";
  text += "  case \"$cmdpath\" in\n";
  for (const auto& command : commands) {
    text += "    \"" + command.path + "\")\n";
    text += "      if [[ $cur == -* ]]; then\n";
    // Each entry is quoted separately and becomes one array element; _describe is given the
    // array's name, not its contents.
    text += "        choices=(";
    for (const OptionInfo* option : OptionsOf(commands, command)) {
      for (const auto& name : option->names) text.append(1, ' ').append(Described(name, option->description));
    }
    text += " )\n";
    text += "        _describe -t options option choices\n";
    if (!command.subcommands.empty()) {
      text += "      else\n";
      text += "        choices=(";
      for (const auto& [name, description] : command.subcommands) text += " " + Described(name, description);
      text += " )\n";
      text += "        _describe -t commands command choices\n";
    } else if (command.positional == ValueKind::File) {
      text += "      else\n        _files\n";
    } else if (command.positional == ValueKind::Folder) {
      text += "      else\n        _files -/\n";
    }
    text += "      fi ;;\n";
  }
  text += "  esac\n";
  text += "}\n";
  // Autoloaded from $fpath the file is the function's body; sourced, it
  // registers the function.
  text += "if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then\n";
  // On the first autoloaded call, running the file only defines the function, so it must also be
  // called here, or that first completion would offer nothing.
  text += "  _vxbak \"$@\"\n";
  text += "else\n";
  // compdef exists only once zsh's completion system has been initialised with compinit.
  text += "  compdef _vxbak vxbak\n";
  text += "fi\n";
  return text;
}

}  // namespace

void AddCompletionCommand(CLI::App& app, Context& context) {
  // The parser writes into options->shell after this function has returned; the copies of the
  // shared pointer in the callback and the action keep it alive.
  auto options = std::make_shared<CompletionOptions>();
  CLI::App* command = app.add_subcommand("completion", "Print a shell completion script (bash or zsh)");
  // The check admits just these two words, so the action can treat anything but "bash" as zsh.
  command->add_option("SHELL", options->shell, "bash or zsh")->required()->check(CLI::IsMember({"bash", "zsh"}));
  command->footer(
      "Installed with the program (cmake --install) into share/bash-completion/completions/vxbak and\n"
      "share/zsh/site-functions/_vxbak under the prefix; or load it into the running shell.\n"
      "Example:\n  source <(vxbak completion bash)");
  CLI::App* root = &app;
  command->callback([&context, options, root] {
    // OnChosen passes only the context and options, and this action also needs the root parser.
    // The tree is collected when the action runs, not here, so commands registered after this one
    // are included too.
    context.action = [options, root] {
      std::vector<CommandInfo> commands;
      Collect(*root, std::string(), commands);
      Out(options->shell == "bash" ? BashScript(commands) : ZshScript(commands));
      return kExitOk;
    };
  });
}

}  // namespace vxcli
