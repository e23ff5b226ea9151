// Counting the synchronisations (fsync and its kin) that a process makes, by
// running it under strace: nothing in the module is built differently for
// it. A measured process marks where each phase begins and ends with
// MarkPhase, a look-up of a path that does not exist, which strace shows
// among the synchronising calls in the order they happened.
#pragma once

#include <map>
#include <string>

#include "bench_support.h"

namespace bench {

// Marks the start ("<phase>-begin") or the end ("<phase>-end") of a phase.
void MarkPhase(const std::string& mark);

// True when strace can be run.
bool SyncCountAvailable();

// Runs the shell command under strace, following every thread and child,
// and counts the synchronising calls of the whole command (phase "all") and
// of each marked phase; false when the command or strace fails.
bool CountSyncs(const std::string& command, const fs::path& trace, std::map<std::string, int>& counts);

}  // namespace bench
