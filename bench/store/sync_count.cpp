#include "sync_count.h"

#include <fstream>
#include <regex>
#include <system_error>

namespace bench {

namespace {

constexpr char kMarkFolder[] = "/vxbak-bench-mark/";
// Every call that asks for data to reach the disk.
constexpr char kSyncCalls[] = "fsync,fdatasync,sync_file_range,syncfs,sync,msync";

// The text in single quotes for the shell, each quote inside closed,
// escaped and reopened.
std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

void MarkPhase(const std::string& mark) {
  std::error_code ignored;
  static_cast<void>(fs::exists(fs::path(kMarkFolder + mark), ignored));
}

bool SyncCountAvailable() { return ToolPresent("strace"); }

bool CountSyncs(const std::string& command, const fs::path& trace, std::map<std::string, int>& counts) {
  // Only the traced calls stop the process (seccomp-bpf), so the rest runs at
  // full speed.
  std::string strace = "strace -f --seccomp-bpf -qq -o " + ShellQuoted(trace.string()) + " -e trace=%%stat," +
                       kSyncCalls + " sh -c " + ShellQuoted(command) + " > /dev/null";
  if (!Run(strace)) return false;
  std::ifstream in(trace);
  // "1234 fsync(5) = 0", or "1234 newfstatat(AT_FDCWD, "/vxbak-bench-mark/backup-begin", ...".
  const std::regex sync(R"(^\d+\s+(fsync|fdatasync|sync_file_range|syncfs|sync|msync)\()");
  const std::regex mark(std::string(kMarkFolder) + R"(([a-z0-9]+)-(begin|end))");
  counts.clear();
  counts["all"] = 0;
  std::string phase;
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, mark)) {
      phase = match[2] == "begin" ? match[1].str() : std::string();
      if (!phase.empty()) counts[phase] += 0;
      continue;
    }
    if (!std::regex_search(line, sync)) continue;
    ++counts["all"];
    if (!phase.empty()) ++counts[phase];
  }
  std::error_code ignored;
  fs::remove(trace, ignored);
  return true;
}

}  // namespace bench
