// vxbak remove ID..., vxbak clear [--yes], vxbak purge
#include <cctype>

#include "backups.h"
#include "commands/commands.h"
#include "console.h"
#include "messages.h"

namespace vxcli {

namespace {

struct RemoveOptions {
  std::vector<LONGLONG> ids;
};

struct ClearOptions {
  bool yes = false;
};

// Empty, but OnChosen needs an options object to hand to the run function.
struct PurgeOptions {};

// Works through the ids in the order given and carries on after a failure. One failed id makes the
// exit code a failure even when the others were removed, and earlier removals are not undone.
int RunRemove(Context& context, const RemoveOptions& options) {
  Store store;
  if (!store.Open(context)) return kExitFailed;
  int exitCode = kExitOk;
  for (LONGLONG value : options.ids) {
    BackupId id = MakeId(value);
    HRESULT result = store.Backup()->Remove(&id);
    std::string subject = "backup " + std::to_string(value);
    // S_FALSE is also a success code, so SUCCEEDED would merge the first two outcomes. Comparing
    // the exact values lets the message say when the archive was already gone.
    if (result == S_OK) {
      Out("removed " + subject + "\n");
    } else if (result == S_FALSE) {
      Out("removed " + subject + " (its archive was already gone)\n");
    } else {
      ReportFailure(subject, Operation::Remove, result);
      exitCode = kExitFailed;
    }
  }
  return exitCode;
}

bool Confirmed(size_t count) {
  // The question goes through Err and not Out, so redirected output holds results alone.
  Err("Remove " + (count == 1 ? std::string("the 1 backup") : "all " + std::to_string(count) + " backups") +
      " from the quarantine? This cannot be undone. [y/N] ");
  std::string answer;
  // End of input counts as a no.
  if (!ReadLine(answer)) return false;
  // The cast to unsigned char is required, since tolower is undefined for negative values, which
  // bytes of non-ASCII input can be. "Y" and "YES" are accepted; "yes " with a trailing space is a
  // refusal.
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

int RunClear(Context& context, const ClearOptions& options) {
  Store store;
  if (!store.Open(context)) return kExitFailed;
  // This count serves three purposes: the early exit, the number in the question and the total
  // reported at the end. It must be taken before RemoveAll.
  size_t before = ListBackups(store).size();
  if (before == 0) {
    Out("The quarantine holds no backups.\n");
    return kExitOk;
  }
  // The order matters: --yes skips the question, and so does input that is not a terminal, so a
  // piped 'vxbak clear' removes everything unasked. A refusal ends with the failure code, which
  // tells a caller that the quarantine was not cleared.
  if (!options.yes && InputIsTerminal() && !Confirmed(before)) {
    Err("Nothing was removed.\n");
    return kExitFailed;
  }
  HRESULT result = store.Backup()->RemoveAll();
  if (FAILED(result)) {
    ReportFailure("clear", Operation::Bulk, result);
    return kExitFailed;
  }
  size_t after = ListBackups(store).size();
  // Guards the unsigned subtraction. If backups arrive in the meantime, 3 before and 5 after would
  // wrap to a huge number; here it reports 0.
  size_t removed = before > after ? before - after : 0;
  Out("removed " + std::to_string(removed) + (removed == 1 ? " backup\n" : " backups\n"));
  // RemoveAll can succeed and still leave backups behind, so the second count decides the exit
  // code.
  if (after > 0) {
    ReportError(std::to_string(after) + " backups could not be removed; 'vxbak check' may tell why");
    return kExitFailed;
  }
  return kExitOk;
}

// Differs from RunClear in asking nothing and in treating backups that remain as normal, because a
// purge is meant to keep the rest. The number removed is the difference between two listings, so a
// backup missing from the first listing is not counted.
int RunPurge(Context& context, const PurgeOptions&) {
  Store store;
  if (!store.Open(context)) return kExitFailed;
  size_t before = ListBackups(store).size();
  HRESULT result = store.Backup()->Purge();
  if (FAILED(result)) {
    ReportFailure("purge", Operation::Bulk, result);
    return kExitFailed;
  }
  size_t after = ListBackups(store).size();
  size_t removed = before > after ? before - after : 0;
  Out("removed " + std::to_string(removed) + (removed == 1 ? " backup\n" : " backups\n"));
  return kExitOk;
}

}  // namespace

void AddRemovalCommands(CLI::App& app, Context& context) {
  // The vector behind ID lets one command line carry several ids; the check for a positive number
  // applies to each of them.
  auto remove = std::make_shared<RemoveOptions>();
  CLI::App* command = app.add_subcommand("remove", "Remove backups by id");
  command->add_option("ID", remove->ids, "Ids of the backups to remove (see 'vxbak list')")
      ->required()
      ->check(CLI::PositiveNumber);
  command->footer(
      "An archive goes with the last backup that uses it.\n"
      "Example:\n  vxbak remove 12 13");
  OnChosen(command, context, remove, RunRemove);

  auto clear = std::make_shared<ClearOptions>();
  // Reusing the pointer is fine: the parser owns the subcommands, and OnChosen has already
  // attached the action to the previous one.
  command = app.add_subcommand("clear", "Remove every backup");
  command->add_flag("-y,--yes", clear->yes, "Do not ask for confirmation");
  command->footer(
      "Asks for confirmation when standard input is a terminal.\n"
      "Example:\n  vxbak clear --yes");
  OnChosen(command, context, clear, RunClear);

  auto purge = std::make_shared<PurgeOptions>();
  command = app.add_subcommand("purge", "Remove expired backups, and the oldest beyond 10,000");
  command->footer(
      "Expired: older than 30 days, or dated more than 30 days in the future.\n"
      "Example:\n  vxbak purge");
  OnChosen(command, context, purge, RunPurge);
}

}  // namespace vxcli
