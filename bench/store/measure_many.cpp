// Many backups, in a process of its own: how the per-backup cost of backing
// up, listing, GetSummary, RemoveAll and Purge depends on how many backups
// the store holds. Every backup is a real Backup call of a distinct small
// file; the quarantine as it stood at a removal count is copied aside, so
// that RemoveAll and Purge each start from that real state.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "measurements.h"

namespace bench {

namespace {

constexpr size_t kSmallFileSize = 1024;
// Every backup is timed; the median of the last ones before a count is the
// figure at that count.
constexpr size_t kBackupWindow = 1024;
constexpr int kRemovalPasses = 3;
// Moves every backup 31 days into the past: what Purge then finds is what a
// store holds a month after these backups were made.
constexpr char kAgeBackups[] = "update bakcache set baktime = baktime - 31 * 864000000000;";

fs::path SourceFile(const fs::path& folder, size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "sample-%05zu.exe", index);
  return folder / name;
}

bool MakeSmallSources(const fs::path& folder, size_t count) {
  fs::create_directories(folder);
  std::vector<char> bytes = SourceBytes(count * kSmallFileSize, 0);
  if (bytes.size() != count * kSmallFileSize) return false;
  for (size_t i = 0; i < count; ++i) {
    std::ofstream out(SourceFile(folder, i), std::ios::binary | std::ios::trunc);
    // The index in front keeps every content distinct even where the system's
    // files repeat themselves.
    out << "MZ" << i << '\n';
    out.write(bytes.data() + i * kSmallFileSize, kSmallFileSize);
    if (!out.good()) return false;
  }
  return true;
}

bool ReplaceFolder(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::remove_all(to, error);
  fs::copy(from, to, fs::copy_options::recursive, error);
  return !error;
}

double MicrosecondsEach(double seconds, size_t count) { return seconds * 1e6 / static_cast<double>(count); }

// Listing and GetSummary of every backup, `passes` times each; medians of the
// per-backup times.
bool MeasureReading(size_t count, int passes, Report& report) {
  Store store;
  if (!store.Valid()) return false;
  std::vector<LONGLONG> ids;
  if (ListBackups(store.Finder(), &ids) != count) return false;  // untimed: opens the index
  std::vector<double> listing, summaries;
  for (int pass = 0; pass < passes; ++pass) {
    Clock::time_point start = Clock::now();
    if (ListBackups(store.Finder(), nullptr) != count) return false;
    listing.push_back(MicrosecondsEach(SecondsSince(start), count));

    start = Clock::now();
    for (LONGLONG value : ids) {
      BackupId id = {sizeof(BackupId), 0, value};
      BackupSummary summary;
      summary.size = sizeof summary;
      BSTR path = nullptr;
      if (store.Finder()->GetSummary(&id, &summary, &path) != S_OK) return false;
      SysFreeString(path);
    }
    summaries.push_back(MicrosecondsEach(SecondsSince(start), count));
  }
  std::string suffix = "." + std::to_string(count);
  report["list_us" + suffix] = std::to_string(Median(listing));
  report["summary_us" + suffix] = std::to_string(Median(summaries));
  return true;
}

// RemoveAll or Purge of the quarantine copied at `count` backups: the time
// per backup, or -1 when it fails.
double MeasureRemoval(const ManyPlan& plan, size_t count, bool purge) {
  fs::path snapshot = plan.work / ("quarantine-" + std::to_string(count));
  if (!ReplaceFolder(snapshot, plan.quarantine)) return -1;
  if (purge && !Run("sqlite3 " + Quoted(plan.quarantine / "bakdb.db") + " '" + kAgeBackups + "'")) return -1;
  Store store;
  if (!store.Valid() || ListBackups(store.Finder(), nullptr) != count) return -1;  // untimed: opens the index
  Clock::time_point start = Clock::now();
  HRESULT result = purge ? store.Backup()->Purge() : store.Backup()->RemoveAll();
  double seconds = SecondsSince(start);
  if (result != S_OK || ListBackups(store.Finder(), nullptr) != 0) return -1;
  return MicrosecondsEach(seconds, count);
}

}  // namespace

int MeasureMany(const ManyPlan& plan, const fs::path& report) {
  size_t largest = plan.listCounts.back();
  fs::path sources = plan.work / "sources";
  if (!MakeSmallSources(sources, largest)) return 2;
  std::error_code error;
  fs::remove_all(plan.quarantine, error);

  Report lines;
  std::vector<double> backupSeconds;
  backupSeconds.reserve(largest);
  BackupRequest request = MakeRequest();
  size_t made = 0;
  Clock::time_point populating = Clock::now();
  for (size_t count : plan.listCounts) {
    {
      Store store;
      if (!store.Valid()) return 3;
      for (; made < count; ++made) {
        BackupId id = {sizeof(BackupId), 0, 0};
        Clock::time_point start = Clock::now();
        HRESULT result = store.Backup()->Backup(ModulePath(SourceFile(sources, made)).c_str(), &request, &id, nullptr);
        backupSeconds.push_back(SecondsSince(start));
        if (result != S_OK) {
          std::fprintf(stderr, "Backup %zu failed: 0x%08X\n", made, static_cast<unsigned>(result));
          return 4;
        }
      }
    }
    size_t window = std::min(kBackupWindow, count);
    std::vector<double> recent(backupSeconds.end() - static_cast<std::ptrdiff_t>(window), backupSeconds.end());
    lines["backup_us." + std::to_string(count)] = std::to_string(Median(recent) * 1e6);
    std::fprintf(stderr, "  %zu backups held (%.0f s so far)\n", count, SecondsSince(populating));

    if (!MeasureReading(count, plan.passes, lines)) return 5;
    if (std::find(plan.removalCounts.begin(), plan.removalCounts.end(), count) != plan.removalCounts.end() &&
        !ReplaceFolder(plan.quarantine, plan.work / ("quarantine-" + std::to_string(count)))) {
      return 6;
    }
  }
  lines["populate_s"] = std::to_string(SecondsSince(populating));

  // The counts take turns, so that a slow stretch of the disk does not fall
  // on one count only; each removal is a long call, so fewer passes serve.
  std::map<std::string, std::vector<double>> removals;
  for (int pass = 0; pass < std::min(plan.passes, kRemovalPasses); ++pass) {
    for (size_t count : plan.removalCounts) {
      for (bool purge : {false, true}) {
        const char* name = purge ? "Purge" : "RemoveAll";
        double each = MeasureRemoval(plan, count, purge);
        if (each < 0) {
          std::fprintf(stderr, "%s of %zu backups failed\n", name, count);
          return 7;
        }
        std::fprintf(stderr, "  %s of %zu backups: %.0f s\n", name, count, each * static_cast<double>(count) / 1e6);
        removals[std::string(purge ? "purge_us." : "removeall_us.") + std::to_string(count)].push_back(each);
      }
    }
  }
  for (const auto& [key, values] : removals) lines[key] = std::to_string(Median(values));
  return WriteReport(report, lines) ? 0 : 8;
}

}  // namespace bench
