/*
 * Settles consent in order: `yes` wins without a prompt, input that is not a console is refused,
 * and only then is one line read.
 */
#include "confirmation.h"

#include <cctype>

#include "console.h"
#include "messages.h"
#include "os/interrupt.h"

namespace vxcli {

Consent AskConsent(bool yes, const std::string& question, const std::string& command) {
  if (yes) return Consent::Given;
  if (!InputIsTerminal()) {
    ReportUsageError(command +
                     " asks before it removes, and standard input is not a terminal: give --yes to "
                     "confirm (nothing was removed)");
    return Consent::Refused;
  }
  Err(question + " This cannot be undone. [y/N] ");
  std::string answer;
  {
    // Ctrl+C at the question ends the program there.
    AbandonableScope waiting(WString(), "nothing was removed");
    // End of input counts as a no.
    if (!ReadLine(answer)) return Consent::Declined;
  }
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // "YES" passes once lowered; an empty line or "yes " with a trailing space declines.
  return answer == "y" || answer == "yes" ? Consent::Given : Consent::Declined;
}

}  // namespace vxcli
