// Benchmark of the whole store against the standard tools.
//
//   bench_store [--quick] [--passes N] [--host PROGRAM] WORK RESULTS
//
// WORK is a scratch folder on the file system to be measured (its contents
// are replaced); RESULTS receives results.tsv, scaling.tsv and threads.tsv.
// scripts/bench.sh runs it on the normal disk and on /dev/shm and writes the
// report. The other forms are the measurements that run in processes of their
// own; the runner starts them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "measurements.h"

namespace {

std::vector<size_t> Counts(const std::string& text) {
  std::vector<size_t> counts;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) counts.push_back(std::stoul(item));
  return counts;
}

int Usage() {
  std::fprintf(stderr, "usage: bench_store [--quick] [--passes N] [--host PROGRAM] WORK RESULTS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "--single") return bench::MeasureSingle(args[1], args[2], args[3], args[4]);
  if (args.size() == 3 && args[0] == "--small") return bench::MeasureSmallFiles(args[1], args[2]);
  if (args.size() == 6 && args[0] == "--many") {
    const char* appData = std::getenv("VXBAK_COMMON_APPDATA");
    if (appData == nullptr) return 2;
    bench::ManyPlan plan;
    plan.work = args[1];
    plan.quarantine = bench::fs::path(appData) / "VradQuarantine";
    plan.passes = std::max(1, std::atoi(args[2].c_str()));
    plan.listCounts = Counts(args[3]);
    plan.removalCounts = Counts(args[4]);
    if (plan.listCounts.empty()) return 2;
    return bench::MeasureMany(plan, args[5]);
  }

  bench::RunPlan plan;
  plan.self = bench::fs::absolute(argv[0]);
  std::vector<std::string> folders;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--quick") {
      plan.quick = true;
    } else if (args[i] == "--passes" && i + 1 < args.size()) {
      plan.passes = std::max(1, std::atoi(args[++i].c_str()));
    } else if (args[i] == "--host" && i + 1 < args.size()) {
      plan.host = args[++i];
    } else if (args[i].rfind("--", 0) == 0) {
      return Usage();
    } else {
      folders.push_back(args[i]);
    }
  }
  if (folders.size() != 2) return Usage();
  plan.work = bench::fs::absolute(folders[0]);
  plan.results = bench::fs::absolute(folders[1]);
  return bench::RunAll(plan);
}
