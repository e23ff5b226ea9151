// Many small files backed up one by one, in a process of its own.
#include <algorithm>
#include <string>
#include <vector>

#include "measurements.h"

namespace bench {

int MeasureSmallFiles(const fs::path& folder, const fs::path& report) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  Store store;
  if (!store.Valid()) return 2;
  store.Backup()->RemoveAll();  // untimed; opens the index too

  BackupRequest request = MakeRequest();
  Clock::time_point start = Clock::now();
  for (const fs::path& file : files) {
    BackupId id = {sizeof(BackupId), 0, 0};
    if (store.Backup()->Backup(ModulePath(file).c_str(), &request, &id, nullptr) != S_OK) return 3;
  }
  double seconds = SecondsSince(start);
  if (ListBackups(store.Finder(), nullptr) != files.size()) return 4;
  Report lines;
  lines["files"] = std::to_string(files.size());
  lines["seconds"] = std::to_string(seconds);
  return WriteReport(report, lines) ? 0 : 5;
}

}  // namespace bench
