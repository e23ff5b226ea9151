// Benchmark of the archive objects against the standard tools, in one run:
//   - writing a 100 MiB file of real executables into an encrypted archive,
//     against `zip -8 -P` on the same file;
//   - extracting it, against `unzip -P`;
//   - peak memory of writing and extracting a 100 MiB entry against a 1 MiB
//     one, each measured in a process of its own.
// Prints the medians and their ratios (ours / tool; at most 1.0 is the aim).
//
//   bench_archive [runs]          (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vxbak/vxbak.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "{3F7B2C19-D4E6-4A8B-B5C1-9E0F6D2A7B34}";
constexpr size_t kMiB = 1024 * 1024;

// Module paths on POSIX hosts: a host path with forward slashes is a path on
// drive Z:, the root folder.
std::basic_string<WCHAR> ModulePath(const fs::path& path) {
  std::string text = path.string();
  return std::basic_string<WCHAR>(text.begin(), text.end());
}

std::string Quoted(const fs::path& path) {
  std::string quoted(1, '\'');
  quoted += path.string();
  quoted += '\'';
  return quoted;
}

// Fills `path` with `size` bytes of executables and libraries from the system,
// one after another: content that compresses as real quarantined files do.
bool MakeSource(const fs::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  size_t written = 0;
  std::vector<char> buffer(kMiB);
  for (const char* folder : {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/sbin"}) {
    std::error_code error;
    for (const auto& entry :
         fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error)) {
      if (written >= size) break;
      std::error_code ignored;
      if (!entry.is_regular_file(ignored) || entry.is_symlink(ignored)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      while (written < size && in) {
        in.read(buffer.data(), static_cast<std::streamsize>(std::min(buffer.size(), size - written)));
        out.write(buffer.data(), in.gcount());
        written += static_cast<size_t>(in.gcount());
      }
    }
  }
  return written == size && out.good();
}

template <typename Action>
double Seconds(Action&& action) {
  auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool WriteArchive(const fs::path& archive, const fs::path& source) {
  IQVZip* zip = nullptr;
  if (QVBakCreateObject(IID_IQVZip, reinterpret_cast<void**>(&zip), 1) != S_OK) return false;
  bool ok = zip->Create(ModulePath(archive).c_str(), kPassword, nullptr) == S_OK &&
            zip->AddFile(ModulePath(source).c_str(), TEXT("pack.ovzip"), nullptr) == S_OK;
  zip->Release();  // finishes the archive
  return ok;
}

bool ExtractArchive(const fs::path& archive, const fs::path& target) {
  IQVUnzip* unzip = nullptr;
  if (QVBakCreateObject(IID_IQVUnzip, reinterpret_cast<void**>(&unzip), 1) != S_OK) return false;
  bool ok = unzip->Open(ModulePath(archive).c_str(), kPassword) == S_OK && unzip->FindFirst(nullptr) &&
            unzip->ExtractToFile(ModulePath(target).c_str(), nullptr, TRUE) == S_OK;
  unzip->Release();
  return ok;
}

// Peak resident memory of this process so far, in KiB (Linux), 0 if unknown.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Child mode: writes and extracts one source, then reports its peak memory.
int MeasureMemory(const fs::path& source, const fs::path& work, const fs::path& report) {
  bool ok = WriteArchive(work / "memory.zip", source) && ExtractArchive(work / "memory.zip", work / "memory.out");
  std::ofstream(report) << (ok ? PeakResidentKiB() : -1) << "\n";
  return ok ? 0 : 1;
}

long PeakOfChild(const std::string& self, const fs::path& source, const fs::path& work) {
  fs::path report = work / "memory.txt";
  fs::remove(report);
  std::string command = Quoted(self) + " --memory " + Quoted(source) + " " + Quoted(work) + " " + Quoted(report);
  if (std::system(command.c_str()) != 0) return -1;
  long kib = -1;
  std::ifstream(report) >> kib;
  return kib;
}

bool ToolPresent(const char* tool) {
  return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--memory") return MeasureMemory(argv[2], argv[3], argv[4]);
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!ToolPresent("zip") || !ToolPresent("unzip")) {
    std::fprintf(stderr, "zip and unzip are needed (scripts/install-deps.sh installs them)\n");
    return 2;
  }
  fs::path work = fs::temp_directory_path() /
                  ("bench_archive." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(work);
  fs::path source = work / "source.bin";
  fs::path small = work / "small.bin";
  if (!MakeSource(source, 100 * kMiB) || !MakeSource(small, 1 * kMiB)) {
    std::fprintf(stderr, "cannot gather 100 MiB of executables\n");
    fs::remove_all(work);
    return 2;
  }

  std::vector<double> ourWrite, zipWrite, ourExtract, unzipExtract;
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    fs::remove(work / "tool.zip");
    zipWrite.push_back(Seconds([&] {
      ok &= std::system(("zip -q -j -8 -P " + std::string("'") + kPassword + "' " + Quoted(work / "tool.zip") + " " +
                         Quoted(source))
                            .c_str()) == 0;
    }));
    ourWrite.push_back(Seconds([&] { ok &= WriteArchive(work / "ours.zip", source); }));
    unzipExtract.push_back(Seconds([&] {
      ok &= std::system(("unzip -qq -o -P '" + std::string(kPassword) + "' " + Quoted(work / "ours.zip") + " -d " +
                         Quoted(work / "unzip-out"))
                            .c_str()) == 0;
    }));
    ourExtract.push_back(Seconds([&] { ok &= ExtractArchive(work / "ours.zip", work / "ours.out"); }));
  }
  ok = ok && fs::file_size(work / "ours.out") == fs::file_size(source);
  long peakSmall = PeakOfChild(argv[0], small, work);
  long peakLarge = PeakOfChild(argv[0], source, work);
  if (!ok || peakSmall < 0 || peakLarge < 0) {
    std::fprintf(stderr, "a run failed\n");
    fs::remove_all(work);
    return 1;
  }

  double ourArchive = static_cast<double>(fs::file_size(work / "ours.zip")) / kMiB;
  double zipArchive = static_cast<double>(fs::file_size(work / "tool.zip")) / kMiB;
  std::printf("archive objects against zip/unzip: 100 MiB of executables, %d runs, medians\n", runs);
  std::printf("  write    ours %6.3f s   zip -8 -P %6.3f s   ratio %.3f   (archives %.1f / %.1f MiB)\n",
              Median(ourWrite), Median(zipWrite), Median(ourWrite) / Median(zipWrite), ourArchive, zipArchive);
  std::printf("  extract  ours %6.3f s   unzip -P  %6.3f s   ratio %.3f\n", Median(ourExtract), Median(unzipExtract),
              Median(ourExtract) / Median(unzipExtract));
  std::printf("  peak memory  1 MiB entry %ld KiB   100 MiB entry %ld KiB   growth %ld KiB (limit 16384)\n", peakSmall,
              peakLarge, peakLarge - peakSmall);
  fs::remove_all(work);
  return 0;
}
