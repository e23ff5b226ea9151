// Index benchmark: for a table of 16,384 and of 65,535 rows, the time per row
// of writing every row (with its id, as a backup does), listing them all, and
// deleting them one by one with the count of the archive's rows after each
// (as removing a backup does). The time per row must not grow with the
// table: the ratio of the per-row times of the two sizes must stay at or
// below 1.3 for each phase, else the program fails. The two sizes take turns
// over several passes and the verdict rests on the medians, so that one slow
// disk sync does not decide it. Beside each figure stands its target for an
// index in a memory file system (/dev/shm), where the disk costs nothing.
//
//   bench_index [folder] [passes]   (default: a new folder in the system temp
//                                    folder; 3 passes)
//
// The index lives in <folder>/VradQuarantine, through the real vxdb.dll
// beside this program, with full synchronisation on every commit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "index/backup_index.h"
#include "platform/win32.h"
#include "record/records.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kMaxRatio = 1.3;
constexpr int kListRepeats = 5;
constexpr int kDefaultPasses = 3;
// Half of the 45 us per row that writing and deleting took in /dev/shm when
// every operation looked the database file up by name.
constexpr double kMemoryTargetMicroseconds = 22.5;

struct PhaseTimes {
  double write = 0;  // microseconds per row
  double list = 0;
  double remove = 0;  // delete and count
};

double MicrosecondsPerRow(Clock::duration elapsed, size_t rows) {
  return std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(rows);
}

// Two rows per archive: every md5 and crc is shared by a pair of paths.
BackupSummary SummaryFor(int row) {
  BackupSummary summary;
  Orvane::InitBackupSummary(summary);
  int content = row / 2;
  for (int i = 0; i < 16; ++i) summary.md5[i] = static_cast<BYTE>((content >> (8 * (i % 4))) + i);
  summary.crc32 = static_cast<DWORD>(content) * 2654435761u;
  summary.level = row % 7;
  summary.backup_time = FILETIME{static_cast<DWORD>(row), 0x01DA0000};
  Orvane::CopyBoundedText(summary.trojan_name, TEXT("Trojan.Bench.Generic"));
  return summary;
}

WString PathFor(int row) {
  std::string text = "C:\\Users\\bench\\Downloads\\sample-" + std::to_string(row) + ".exe";
  return WString(text.begin(), text.end());
}

bool SetCommonAppData(const fs::path& folder) {
  std::string text = folder.string();
  WString value(text.begin(), text.end());
  return SetEnvironmentVariableW(TEXT("VXBAK_COMMON_APPDATA"), value.c_str()) != FALSE;
}

bool Run(int rows, const fs::path& folder, PhaseTimes& times) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  if (!SetCommonAppData(folder)) return false;
  Orvane::CBackupIndex index;

  std::vector<LONGLONG> ids;
  ids.reserve(static_cast<size_t>(rows));
  Clock::time_point start = Clock::now();
  for (int row = 0; row < rows; ++row) {
    Orvane::ScopedLock hold(index.Lock());
    if (FAILED(index.ReplaceRow(SummaryFor(row), PathFor(row).c_str()))) return false;
    ids.push_back(index.LastInsertedId());
  }
  times.write = MicrosecondsPerRow(Clock::now() - start, static_cast<size_t>(rows));

  times.list = 1e300;
  for (int repeat = 0; repeat < kListRepeats; ++repeat) {
    std::list<Orvane::BackupIndexEntry> listed;
    start = Clock::now();
    if (FAILED(index.ListRows(listed, 65535)) || listed.size() != static_cast<size_t>(rows)) return false;
    times.list = std::min(times.list, MicrosecondsPerRow(Clock::now() - start, listed.size()));
  }

  start = Clock::now();
  for (int row = 0; row < rows; ++row) {
    BackupId id;
    Orvane::InitBackupId(id);
    id.id = ids[static_cast<size_t>(row)];
    BackupSummary summary = SummaryFor(row);
    if (FAILED(index.DeleteRow(id))) return false;
    int left = index.CountArchiveRows(summary.md5, summary.crc32);
    if (left != (row % 2 == 0 && row + 1 < rows ? 1 : 0)) return false;
  }
  times.remove = MicrosecondsPerRow(Clock::now() - start, static_cast<size_t>(rows));
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path base =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("vxbak-bench-" + std::to_string(std::time(nullptr)));
  int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultPasses;
  const int sizes[] = {16384, 65535};
  std::vector<PhaseTimes> times[2];
  for (int pass = 0; pass < passes; ++pass) {
    for (int i = 0; i < 2; ++i) {
      PhaseTimes measured;
      if (!Run(sizes[i], base / std::to_string(sizes[i]), measured)) {
        std::fprintf(stderr, "bench_index: an index operation failed at %d rows\n", sizes[i]);
        return 2;
      }
      times[i].push_back(measured);
    }
  }
  if (argc <= 1) fs::remove_all(base);

  auto median = [&](int size, double PhaseTimes::*phase) {
    std::vector<double> values;
    for (const PhaseTimes& measured : times[size]) values.push_back(measured.*phase);
    return Median(values);
  };
  struct Phase {
    const char* name;
    double small;
    double large;
    double target;  // microseconds per row in a memory file system; 0: none
  } phases[] = {
      {"write (replace + id)", median(0, &PhaseTimes::write), median(1, &PhaseTimes::write), kMemoryTargetMicroseconds},
      {"list", median(0, &PhaseTimes::list), median(1, &PhaseTimes::list), 0},
      {"delete + count", median(0, &PhaseTimes::remove), median(1, &PhaseTimes::remove), kMemoryTargetMicroseconds},
  };
  std::printf("medians of %d passes\n", passes);
  std::printf("%-22s %14s %14s %8s   %s\n", "phase (us per row)", "16384 rows", "65535 rows", "ratio",
              "target in a memory file system (/dev/shm)");
  bool grew = false;
  for (const Phase& phase : phases) {
    double ratio = phase.large / phase.small;
    grew = grew || ratio > kMaxRatio;
    std::string target = phase.target > 0 ? "<= " + std::to_string(phase.target).substr(0, 4) + " us" : "-";
    std::printf("%-22s %14.2f %14.2f %8.2f   %-12s%s\n", phase.name, phase.small, phase.large, ratio, target.c_str(),
                ratio > kMaxRatio ? "  (grows with the table)" : "");
  }
  return grew ? 1 : 0;
}
