/*
 * Gathers test content, runs shell commands, opens store objects and passes text reports for the
 * store benchmark. Content flows from a walk over the system's program folders through
 * SourceBytes, which drops the skipped bytes and ends the walk once it has enough, to MakeSource,
 * which creates no file if the content falls short. Failures come back as values, such as -1,
 * false or a Store that is not Valid, so callers must test for them.
 */
#include "bench_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle
// pair: 4, 1, 3, 2 gives 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

WideString ModulePath(const fs::path& path) {
  // The path must be absolute before the drive is put in front: /tmp/a becomes Z:\tmp\a.
  std::string text = "Z:" + fs::absolute(path).string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return WideString(text.begin(), text.end());
}

std::string Quoted(const fs::path& path) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
  // escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

double TimedRun(const std::string& command) {
  Clock::time_point start = Clock::now();
  if (!Run(command)) return -1;
  return SecondsSince(start);
}

bool ToolPresent(const char* tool) { return Run(std::string("command -v ") + tool + " > /dev/null 2>&1"); }

namespace {

// Calls `consume` with consecutive pieces of the system's executables until
// it answers false or they run out.
template <typename Consume>
void ForEachExecutablePiece(Consume&& consume) {
  std::vector<char> buffer(kMiB);
  for (const char* folder : {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/sbin"}) {
    std::error_code error;
    for (const auto& entry :
         fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error)) {
      std::error_code ignored;
      // is_regular_file follows links, so without the second test a linked file's content would be
      // delivered again.
      if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read of a file usually fails at its end yet still delivers a short piece, so
        // the byte count decides, not the stream state.
        if (in.gcount() > 0 && !consume(buffer.data(), static_cast<size_t>(in.gcount()))) return;
      }
    }
  }
}

}  // namespace

std::vector<char> SourceBytes(size_t size, size_t skip) {
  std::vector<char> bytes;
  bytes.reserve(size);
  ForEachExecutablePiece([&](const char* data, size_t length) {
    // With 1 MiB pieces and a skip of 1.5 MiB, the first piece is dropped whole and the second
    // loses its first half.
    if (skip >= length) {
      skip -= length;
      return true;
    }
    data += skip;
    length -= skip;
    skip = 0;
    bytes.insert(bytes.end(), data, data + std::min(length, size - bytes.size()));
    return bytes.size() < size;
  });
  return bytes;
}

bool MakeSource(const fs::path& path, size_t size, size_t skip) {
  std::vector<char> bytes = SourceBytes(size, skip);
  if (bytes.size() != size) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is a high-water mark that does not fall when memory is freed, so a figure covers
    // everything the process did before.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

std::string ArchiveName(const BYTE md5[16], DWORD crc32) {
  char text[48];
  // Each call writes two digits and a terminator that the next call overwrites; with the checksum
  // the text takes 41 of the 48 characters.
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", md5[i]);
  std::snprintf(text + 32, 9, "%08x", static_cast<unsigned>(crc32));
  return std::string(text) + ".zqb";
}

BackupRequest MakeRequest() {
  BackupRequest request;
  std::memset(&request, 0, sizeof request);
  request.size = sizeof request;
  const char name[] = "Trojan.Bench.Generic";
  // sizeof counts the terminator, so it is copied too.
  for (size_t i = 0; i < sizeof name; ++i) request.trojan_name[i] = static_cast<WCHAR>(name[i]);
  request.level = 3;
  return request;
}

Store::Store() {
  if (QVBakCreateObject(IID_IQVFileBackup, reinterpret_cast<void**>(&backup_), 0) != S_OK) return;
  if (backup_->QueryInterface(IID_IQVFileBackupFinder, reinterpret_cast<void**>(&finder_)) != S_OK) {
    // Keeps Valid false and stops the destructor from releasing an interface that was not
    // obtained.
    finder_ = nullptr;
  }
}

Store::~Store() {
  if (finder_ != nullptr) finder_->Release();
  if (backup_ != nullptr) backup_->Release();
}

size_t ListBackups(IQVFileBackupFinder* finder, std::vector<LONGLONG>* ids) {
  BackupId id = {sizeof(BackupId), 0, 0};
  size_t count = 0;
  for (BOOL found = finder->FindFirst(&id, nullptr, nullptr); found; found = finder->FindNext(&id, nullptr, nullptr)) {
    if (ids != nullptr) ids->push_back(id.id);
    ++count;
  }
  return count;
}

bool WriteReport(const fs::path& path, const Report& report) {
  fs::path temporary = path;
  temporary += ".part";
  {
    // The inner scope closes the file before the rename, so the final name never shows a
    // half-written report.
    std::ofstream out(temporary, std::ios::trunc);
    for (const auto& [key, value] : report) out << key << ' ' << value << '\n';
    if (!out.good()) return false;
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  return !error;
}

bool ReadReport(const fs::path& path, Report& report) {
  std::ifstream in(path);
  if (!in) return false;
  std::string key;
  std::string value;
  while (in >> key && std::getline(in >> std::ws, value)) report[key] = value;
  return !report.empty();
}

}  // namespace bench
