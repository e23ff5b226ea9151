// Benchmark of the archive objects against the standard tools, in one run:
//   - writing a 100 MiB file of real executables into an encrypted archive
//     with 1, 2, 4 and 8 deflate threads and one per core, against
//     `zip -8 -P` on the same file;
//   - extracting it with 1 and 2 threads, against `unzip -P`;
//   - the archive cipher's encryption and decryption rates;
//   - peak memory of writing and extracting a 100 MiB entry against a 1 MiB
//     one at 8 threads, each measured in a process of its own.
// The runs interleave ours and the tool's, so that both see the same load;
// every figure is a median over the runs and is printed beside its target.
//
//   bench_archive [runs]          (default 5)
// It works in /dev/shm when there is one (else in $VXBAK_BENCH_DIR or the
// temporary folder), so that the disk weighs on neither side.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "archive/pkware_crypt.h"
#include "platform/win32.h"
#include "vxbak/vxbak.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "{3F7B2C19-D4E6-4A8B-B5C1-9E0F6D2A7B34}";
constexpr size_t kMiB = 1024 * 1024;
constexpr long kMemoryGrowthLimitKiB = 16 * 1024;
constexpr unsigned kMemoryThreads = 8;

constexpr double kNoTarget = 0;
struct WriteTarget {
  unsigned threads;  // 0: one per core
  double ratio;      // at most this many times zip's time; kNoTarget: shown only
};
// The target for one thread per core is that of 8 threads: a machine with
// fewer cores cannot be asked for more.
constexpr WriteTarget kWriteTargets[] = {{1, 0.40}, {2, kNoTarget}, {4, kNoTarget}, {8, 0.07}, {0, 0.07}};
// The archive at most as large as zip's of the same file.
constexpr double kSizeTarget = 1.00;
struct ExtractTarget {
  unsigned threads;
  double ratio;
};
constexpr ExtractTarget kExtractTargets[] = {{1, 0.6}, {2, 0.30}};
constexpr double kDecryptTargetMBs = 250;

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

// The module reads its deflate_threads setting from the environment first.
bool SetThreads(unsigned threads) {
  std::string text = std::to_string(threads);
  std::basic_string<WCHAR> value(text.begin(), text.end());
  return SetEnvironmentVariableW(TEXT("VXBAK_DEFLATE_THREADS"), value.c_str()) != FALSE;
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
  bool ok = SetThreads(kMemoryThreads) && WriteArchive(work / "memory.zip", source) &&
            ExtractArchive(work / "memory.zip", work / "memory.out");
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

// Encryption and decryption rates of the archive cipher over the source, in
// MB/s (medians).
void CipherRates(const fs::path& source, int runs, double& encrypt, double& decrypt) {
  std::ifstream in(source, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<double> encrypting, decrypting;
  for (int run = 0; run < runs; ++run) {
    Orvane::CPkwareCipher cipher;
    cipher.Init(kPassword, sizeof(kPassword) - 1);
    encrypting.push_back(Seconds([&] { cipher.Encrypt(data.data(), data.size()); }));
    cipher.Init(kPassword, sizeof(kPassword) - 1);
    decrypting.push_back(Seconds([&] { cipher.Decrypt(data.data(), data.size()); }));
  }
  encrypt = static_cast<double>(data.size()) / 1e6 / Median(encrypting);
  decrypt = static_cast<double>(data.size()) / 1e6 / Median(decrypting);
}

bool SameContent(const fs::path& a, const fs::path& b) {
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  std::vector<char> x(kMiB), y(kMiB);
  while (left && right) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount() || !std::equal(x.begin(), x.begin() + left.gcount(), y.begin())) return false;
  }
  return left.eof() && right.eof();
}

// The first three fields of /proc/loadavg: the machine's load while measuring.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--memory") return MeasureMemory(argv[2], argv[3], argv[4]);
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!ToolPresent("zip") || !ToolPresent("unzip")) {
    std::fprintf(stderr, "zip and unzip are needed (scripts/install-deps.sh installs them)\n");
    return 2;
  }
  // In memory where there is a tmpfs, so that the disk's speed falls on
  // neither side; $VXBAK_BENCH_DIR chooses another folder.
  const char* base = std::getenv("VXBAK_BENCH_DIR");
  fs::path folder = base != nullptr ? fs::path(base) : fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  fs::path work =
      folder / ("bench_archive." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(work);
  fs::path source = work / "source.bin";
  fs::path small = work / "small.bin";
  if (!MakeSource(source, 100 * kMiB) || !MakeSource(small, 1 * kMiB)) {
    std::fprintf(stderr, "cannot gather 100 MiB of executables\n");
    fs::remove_all(work);
    return 2;
  }
  unsigned cores = std::thread::hardware_concurrency();
  std::string loadAtStart = LoadAverage();
  auto oursPath = [&](const WriteTarget& target) { return work / ("ours-" + std::to_string(target.threads) + ".zip"); };

  constexpr size_t kWrites = std::size(kWriteTargets);
  constexpr size_t kExtracts = std::size(kExtractTargets);
  std::vector<double> zipWrite, unzipExtract, ourWrite[kWrites], ourExtract[kExtracts];
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    fs::remove(work / "tool.zip");
    zipWrite.push_back(Seconds([&] {
      ok &= std::system(("zip -q -j -8 -P " + std::string("'") + kPassword + "' " + Quoted(work / "tool.zip") + " " +
                         Quoted(source))
                            .c_str()) == 0;
    }));
    for (size_t i = 0; i < kWrites && ok; ++i) {
      ok &= SetThreads(kWriteTargets[i].threads);
      ourWrite[i].push_back(Seconds([&] { ok &= WriteArchive(oursPath(kWriteTargets[i]), source); }));
    }
    // Extraction reads the archive written on one thread.
    unzipExtract.push_back(Seconds([&] {
      ok &= std::system(("unzip -qq -o -P '" + std::string(kPassword) + "' " + Quoted(oursPath(kWriteTargets[0])) +
                         " -d " + Quoted(work / "unzip-out"))
                            .c_str()) == 0;
    }));
    for (size_t i = 0; i < kExtracts && ok; ++i) {
      ok &= SetThreads(kExtractTargets[i].threads);
      ourExtract[i].push_back(Seconds([&] { ok &= ExtractArchive(oursPath(kWriteTargets[0]), work / "ours.out"); }));
    }
  }
  // Every archive written on threads extracts to the source, with our reader and with unzip.
  for (size_t i = 0; i < kWrites && ok; ++i) {
    ok &= SetThreads(1) && ExtractArchive(oursPath(kWriteTargets[i]), work / "check.out") &&
          SameContent(work / "check.out", source);
    ok &= std::system(("unzip -qq -o -P '" + std::string(kPassword) + "' " + Quoted(oursPath(kWriteTargets[i])) +
                       " -d " + Quoted(work / "unzip-check"))
                          .c_str()) == 0 &&
          SameContent(work / "unzip-check" / "pack.ovzip", source);
  }
  double encryptRate = 0, decryptRate = 0;
  if (ok) CipherRates(source, runs, encryptRate, decryptRate);
  long peakSmall = ok ? PeakOfChild(argv[0], small, work) : -1;
  long peakLarge = ok ? PeakOfChild(argv[0], source, work) : -1;
  if (!ok || peakSmall < 0 || peakLarge < 0) {
    std::fprintf(stderr, "a run failed\n");
    fs::remove_all(work);
    return 1;
  }

  double zipArchive = static_cast<double>(fs::file_size(work / "tool.zip")) / kMiB;
  bool allMet = true;
  std::printf("archive objects against zip/unzip: 100 MiB of executables, %d runs, medians, %u cores, in %s\n", runs,
              cores, folder.string().c_str());
  std::printf("  load average (1, 5, 15 min) at start / end: %s / %s\n", loadAtStart.c_str(), LoadAverage().c_str());
  std::printf("  write   zip -8 -P      %7.3f s                      archive %.2f MiB\n", Median(zipWrite), zipArchive);
  for (size_t i = 0; i < kWrites; ++i) {
    const WriteTarget& target = kWriteTargets[i];
    double ratio = Median(ourWrite[i]) / Median(zipWrite);
    double size = static_cast<double>(fs::file_size(oursPath(target))) / kMiB;
    std::string threads = target.threads == 0 ? std::to_string(cores) + " (cores)" : std::to_string(target.threads);
    bool met = target.ratio == kNoTarget || ratio <= target.ratio;
    bool sizeMet = size <= kSizeTarget * zipArchive;
    allMet &= met && sizeMet;
    char bound[32] = "(no target)";
    if (target.ratio != kNoTarget) std::snprintf(bound, sizeof(bound), "<= %.2f %s", target.ratio, Verdict(met));
    std::printf("  write   ours %-9s %7.3f s   ratio %.3f %-14s archive %.2f MiB (%.4f x zip's <= %.2f %s)\n",
                threads.c_str(), Median(ourWrite[i]), ratio, bound, size, size / zipArchive, kSizeTarget,
                Verdict(sizeMet));
  }
  std::printf("  extract unzip -P       %7.3f s\n", Median(unzipExtract));
  for (size_t i = 0; i < kExtracts; ++i) {
    const ExtractTarget& target = kExtractTargets[i];
    double ratio = Median(ourExtract[i]) / Median(unzipExtract);
    allMet &= ratio <= target.ratio;
    std::printf("  extract ours %-9u %7.3f s   ratio %.3f <= %.2f %s\n", target.threads, Median(ourExtract[i]), ratio,
                target.ratio, Verdict(ratio <= target.ratio));
  }
  allMet &= decryptRate >= kDecryptTargetMBs;
  std::printf("  cipher  decrypt %.0f MB/s >= %.0f %s   (encrypt %.0f MB/s)\n", decryptRate, kDecryptTargetMBs,
              Verdict(decryptRate >= kDecryptTargetMBs), encryptRate);
  long growth = peakLarge - peakSmall;
  allMet &= growth <= kMemoryGrowthLimitKiB;
  std::printf("  peak memory at %u threads: 1 MiB entry %ld KiB, 100 MiB entry %ld KiB, growth %ld KiB <= %ld %s\n",
              kMemoryThreads, peakSmall, peakLarge, growth, kMemoryGrowthLimitKiB,
              Verdict(growth <= kMemoryGrowthLimitKiB));
  fs::remove_all(work);
  return allMet ? 0 : 3;
}
