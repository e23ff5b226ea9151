// Helpers shared by the store benchmark's measurements: clocks and medians,
// module paths, the source files, running the standard tools, and the
// reports that child processes hand back to the runner.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "vxbak/vxbak.h"

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using WideString = std::basic_string<WCHAR>;

inline constexpr char kPassword[] = "{3F7B2C19-D4E6-4A8B-B5C1-9E0F6D2A7B34}";
inline constexpr size_t kMiB = 1024 * 1024;

double SecondsSince(Clock::time_point start);
double Median(std::vector<double> values);

// A host path as the module takes it: on drive Z:, the root folder.
WideString ModulePath(const fs::path& path);
std::string Quoted(const fs::path& path);

// Runs a shell command; false unless it exits 0.
bool Run(const std::string& command);
// Runs a shell command and answers its wall time in seconds, or -1 when it
// fails.
double TimedRun(const std::string& command);
bool ToolPresent(const char* tool);

// Writes `size` bytes of executables and libraries from the system, one
// after another, starting `skip` bytes in: content that compresses as real
// quarantined files do.
bool MakeSource(const fs::path& path, size_t size, size_t skip = 0);
// Reads `size` bytes of that same content into memory, starting `skip` in.
std::vector<char> SourceBytes(size_t size, size_t skip);

// Peak resident memory of this process so far, in KiB (0 if unknown).
long PeakResidentKiB();

// Lower-case hexadecimal archive name of a backup's digests.
std::string ArchiveName(const BYTE md5[16], DWORD crc32);

// A request as a scanner would make it: threat name and level, digests left
// to the module.
BackupRequest MakeRequest();

// One store object, both interfaces, released together.
class Store {
 public:
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  bool Valid() const { return backup_ != nullptr && finder_ != nullptr; }
  IQVFileBackup* Backup() const { return backup_; }
  IQVFileBackupFinder* Finder() const { return finder_; }

 private:
  IQVFileBackup* backup_ = nullptr;
  IQVFileBackupFinder* finder_ = nullptr;
};

// Counts the backups the finder delivers, collecting their ids.
size_t ListBackups(IQVFileBackupFinder* finder, std::vector<LONGLONG>* ids);

// A child's report: "key value" lines.
using Report = std::map<std::string, std::string>;
bool WriteReport(const fs::path& path, const Report& report);
bool ReadReport(const fs::path& path, Report& report);

}  // namespace bench
