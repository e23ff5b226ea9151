// The question before an action that removes many backups at once. Without a
// terminal to ask on, such an action needs --yes: a pipe's "n" or an empty
// standard input must never count as consent.
#pragma once

#include <string>

namespace vxcli {

enum class Consent {
  Given,     // --yes, or "y" at the prompt
  Declined,  // anything else at the prompt: nothing is done, exit 0
  Refused,   // no terminal and no --yes: a usage error was reported, exit 2
};

// `question` ends with "?"; `command` names the action in the refusal.
Consent AskConsent(bool yes, const std::string& question, const std::string& command);

}  // namespace vxcli
