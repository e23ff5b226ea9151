// The measurements that run in a process of their own (so that each has its
// own settings from the environment, and its own peak memory), and the
// runner that starts them beside the standard tools.
#pragma once

#include <string>
#include <vector>

#include "bench_support.h"

namespace bench {

// One file through the store: Backup (a new archive), Restore, and a
// repeated Backup of the content now held, each timed once; the peak memory
// after the restore. The quarantine (VXBAK_COMMON_APPDATA) is emptied first.
int MeasureSingle(const fs::path& source, const fs::path& warmup, const fs::path& targetFolder, const fs::path& report);

// Many backups: real Backup calls of small distinct files up to each count,
// listing and GetSummary of all of them at each count, then RemoveAll and
// Purge of copies of the quarantine as it stood at each removal count.
struct ManyPlan {
  fs::path work;                      // sources and copies of the quarantine
  fs::path quarantine;                // <VXBAK_COMMON_APPDATA>/VradQuarantine
  std::vector<size_t> listCounts;     // ascending
  std::vector<size_t> removalCounts;  // each one of listCounts
  int passes = 5;
};
int MeasureMany(const ManyPlan& plan, const fs::path& report);

// Backs up every file in `folder`, one Backup call each, in a quarantine
// emptied first; reports the seconds they took together.
int MeasureSmallFiles(const fs::path& folder, const fs::path& report);

// The runner: every figure, ours beside the standard tool's, in one run.
struct RunPlan {
  fs::path self;     // this program
  fs::path work;     // scratch folder on the file system measured
  fs::path results;  // where results.tsv and the plot data go
  fs::path host;     // the vxbak host program, empty when not built
  int passes = 5;
  bool quick = false;  // smaller counts and sizes, for trying the runner out
};
int RunAll(const RunPlan& plan);

}  // namespace bench
