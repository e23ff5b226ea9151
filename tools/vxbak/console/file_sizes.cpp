#include "console/file_sizes.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "backups.h"

namespace vxconsole {

namespace {

// Fewer records than this are read on the caller's thread: a thread and a
// store object of its own cost more than they save.
constexpr size_t kRecordsPerThread = 256;
constexpr unsigned kMaxThreads = 8;
// Records taken at once by a thread.
constexpr size_t kBatch = 64;

}  // namespace

std::vector<std::optional<ULONGLONG>> ReadFileSizes(const vxcli::Context& context, const std::vector<LONGLONG>& ids) {
  std::vector<std::optional<ULONGLONG>> sizes(ids.size());
  std::atomic<size_t> next{0};
  auto read = [&]() noexcept {
    try {
      vxcli::Store store;
      if (!store.Open(context)) return;
      for (size_t first; (first = next.fetch_add(kBatch)) < ids.size();) {
        for (size_t i = first; i < std::min(first + kBatch, ids.size()); ++i) {
          BackupRecord record = {};
          WString path;
          if (SUCCEEDED(vxcli::LookUpRecord(store, ids[i], record, path))) sizes[i] = vxcli::FileSize(record);
        }
      }
    } catch (...) {
      // Lack of memory: what this thread did not read stays unknown.
    }
  };
  size_t wanted = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                                    (ids.size() + kRecordsPerThread - 1) / kRecordsPerThread});
  std::vector<std::thread> threads;
  try {
    for (size_t i = 1; i < wanted; ++i) threads.emplace_back(read);
  } catch (...) {
    // No more threads: those started and the caller's do the work.
  }
  read();
  for (std::thread& thread : threads) thread.join();
  return sizes;
}

}  // namespace vxconsole
