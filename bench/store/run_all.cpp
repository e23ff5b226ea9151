// The runner: measures every figure in one run, ours beside the standard
// tool's (or beside the same figure at a smaller count), several passes each,
// and writes results.tsv, scaling.tsv and threads.tsv for the report.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "measurements.h"
#include "sync_count.h"

namespace bench {

namespace {

// Every field is finished text, which WriteResults joins with tabs, so a value must hold no tab or
// line break. Rows are built by position, so the order of the fields matters to each initialiser.
// Besides yes, no and -, met can be "pending", for the host's rows when the host is not built.
struct Row {
  std::string key;
  std::string figure;
  std::string ours;
  std::string baseline;
  std::string ratio;
  std::string target;
  std::string met;  // yes, no, or - where no target is set
};

// The format must take exactly one double. Text beyond 63 characters is cut off.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A negative time stands for a failed run and becomes the word "failed". The unit follows the
// size: 0.0005 gives 500.0 µs, 0.0123 gives 12.3 ms, and 1 or more is shown in seconds.
std::string Duration(double seconds) {
  if (seconds < 0) return "failed";
  if (seconds < 1e-3) return Format("%.1f µs", seconds * 1e6);
  if (seconds < 1) return Format("%.1f ms", seconds * 1e3);
  return Format("%.2f s", seconds);
}

// Groups the digits in threes from the right: for 65535 the comma falls before index 2, where
// three digits remain, giving 65,535.
std::string Count(size_t count) {
  std::string digits = std::to_string(count);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Without the test for i > 0, a number of three or six digits would start with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// A ratio row; maxRatio <= 0: shown without a target.
Row RatioRow(std::string key, std::string figure, std::string ours, std::string baseline, double ratio,
             double maxRatio) {
  // The ratio is rounded to three decimals for display only. The verdict below uses the full
  // value, so 0.9004 against a limit of 0.9 reads 0.900 and still gets "no".
  Row row{std::move(key), std::move(figure), std::move(ours), std::move(baseline), Format("%.3f", ratio), "-", "-"};
  if (maxRatio > 0) {
    row.target = "≤ " + Format("%.2f", maxRatio);
    row.met = ratio <= maxRatio ? "yes" : "no";
  }
  return row;
}

// The Measure methods append to rows_, threadLines_ and scaling_, and WriteResults turns these
// into the three files once all of them have succeeded. Nothing is cleared between calls, so one
// Runner serves one run.
class Runner {
 public:
  explicit Runner(const RunPlan& plan) : plan_(plan) {}
  int Run();

 private:
  bool MeasureFiles();
  bool MeasureMany();
  bool MeasureSmallFiles();
  // The host's backup and restore of `source`, timed whole (process,
  // module and index included); false when either fails.
  bool MeasureHost(const fs::path& source, double& backup, double& restore);
  // Runs this program again as a process of its own and fills `lines` from the report it wrote;
  // what `lines` held before is dropped.
  bool Child(const std::string& appData, int threads, const std::string& arguments, const fs::path& report,
             Report& lines);
  std::string ChildCommand(const std::string& appData, int threads, const std::string& arguments,
                           const fs::path& report) const;
  // Synchronisations of one backup and one restore of `source` at one
  // thread, under strace, beside those of the standard tools.
  bool MeasureSyncs(const fs::path& source, const fs::path& warmup, const std::string& label);
  bool WriteResults() const;

  // A reference, not a copy: the plan must outlive the Runner.
  const RunPlan& plan_;
  // The order of appending is the order of the rows in results.tsv.
  std::vector<Row> rows_;
  // Ready lines of threads.tsv: thread count, our backup and the standard tools' time in seconds,
  // for the largest size only.
  std::vector<std::string> threadLines_;
  // Backup count, then figure name without its count, then microseconds per backup. The map's
  // ascending order is also the line order of scaling.tsv.
  std::map<size_t, std::map<std::string, double>> scaling_;
};

std::string Runner::ChildCommand(const std::string& appData, int threads, const std::string& arguments,
                                 const fs::path& report) const {
  // The assignments in front of the command hold for that process alone, so each child gets its
  // own data folder below the work folder and its own deflate thread count. The report path goes
  // last, after the mode's own arguments.
  return "VXBAK_COMMON_APPDATA=" + Quoted(plan_.work / appData) + " VXBAK_DEFLATE_THREADS=" + std::to_string(threads) +
         " " + Quoted(plan_.self) + " " + arguments + " " + Quoted(report);
}

bool Runner::Child(const std::string& appData, int threads, const std::string& arguments, const fs::path& report,
                   Report& lines) {
  std::error_code error;
  // An old report must go first: a child that ended without writing one would otherwise pass on
  // the figures of an earlier pass.
  fs::remove(report, error);
  std::string command = ChildCommand(appData, threads, arguments, report);
  lines.clear();
  // The qualifier is needed because Runner::Run hides the free function of the same name inside
  // this class.
  if (!bench::Run(command) || !ReadReport(report, lines)) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    return false;
  }
  return true;
}

// Items: backup against md5sum + zip -8 -P at 1 and 8 threads, restore
// against unzip -P, a repeated backup against md5sum, peak memory.
bool Runner::MeasureFiles() {
  // In MiB and ascending: front() and back() serve below as the smallest and the largest size. A
  // quick run stops at 10, so the branches for 100 do not run then.
  std::vector<size_t> sizes = plan_.quick ? std::vector<size_t>{1, 10} : std::vector<size_t>{1, 10, 100};
  fs::path sources = plan_.work / "files";
  fs::create_directories(sources);
  fs::path warmup = sources / "warmup.exe";
  // MeasureSingle backs this file up and removes it again before its clock starts. All passes and
  // the counts of synchronisations share it.
  if (!MakeSource(warmup, 4096, 12345)) return false;
  // The quotes keep the shell from interpreting the password, which itself must therefore hold no
  // single quote.
  std::string password = std::string("'") + kPassword + "'";

  // The vectors gain one entry per pass; the maps hold such a vector for each thread count. The
  // host and module vectors are filled for the largest size only, and only when there is a host.
  struct Figures {
    std::vector<double> tool, unzip, md5sum, hostBackup, hostRestore, moduleBackup, moduleRestore;
    std::map<int, std::vector<double>> backup, restore, repeat, peakKiB;
  };
  std::map<size_t, Figures> figures;
  // With passes outermost, the samples of one figure are spread over the run, and a slow spell of
  // the machine touches several figures instead of filling one median.
  for (int pass = 0; pass < plan_.passes; ++pass) {
    std::fprintf(stderr, "files: pass %d of %d\n", pass + 1, plan_.passes);
    for (size_t size : sizes) {
      fs::path source = sources / ("source-" + std::to_string(size) + "MiB.exe");
      // The sources are made once and reused. Their content still counts as new in each pass,
      // because MeasureSingle empties its quarantine before it backs anything up.
      if (pass == 0 && !MakeSource(source, size * kMiB)) return false;
      Figures& f = figures[size];
      fs::path toolZip = plan_.work / "tool.zip";
      std::error_code error;
      // zip updates an archive that exists already, so a leftover one would change the work being
      // timed.
      fs::remove(toolZip, error);
      // Both tools run in one timed command, as a Backup call yields the digests and the archive
      // together.
      f.tool.push_back(TimedRun("md5sum " + Quoted(source) + " > /dev/null && zip -q -j -8 -P " + password + " " +
                                Quoted(toolZip) + " " + Quoted(source)));
      // Two and four threads are measured at 100 MiB only, so threads.tsv has four lines in a full
      // run and two in a quick one.
      std::vector<int> threads = size == 100 ? std::vector<int>{1, 2, 4, 8} : std::vector<int>{1, 8};
      for (int count : threads) {
        // Restores make new files, as they mostly do: replacing one costs a
        // file system more.
        std::error_code ignored;
        fs::remove_all(plan_.work / "restored", ignored);
        fs::remove_all(plan_.work / "unzipped", ignored);
        fs::remove_all(plan_.work / "host-restored", ignored);
        Report lines;
        if (!Child("single-" + std::to_string(count), count,
                   "--single " + Quoted(source) + " " + Quoted(warmup) + " " + Quoted(plan_.work / "restored"),
                   plan_.work / "single.report", lines)) {
          return false;
        }
        // The keys must match those MeasureSingle writes: a missing one would read as an empty
        // string, on which stod throws.
        f.backup[count].push_back(std::stod(lines["backup_s"]));
        f.restore[count].push_back(std::stod(lines["restore_s"]));
        f.repeat[count].push_back(std::stod(lines["repeat_s"]));
        f.peakKiB[count].push_back(std::stod(lines["peak_kib"]));
        // The standard tools do not depend on our thread count, so they run once per pass and
        // size, next to the child with one thread.
        if (count != 1) continue;
        // Extracts pack.ovzip from the very archive the store has just written, so both restores
        // start from the same bytes. It has to run before the next child using the same data
        // folder, which empties the quarantine.
        f.unzip.push_back(TimedRun("unzip -qq -o -P " + password + " " + Quoted(lines["archive"]) + " pack.ovzip -d " +
                                   Quoted(plan_.work / "unzipped")));
        f.md5sum.push_back(TimedRun("md5sum " + Quoted(source) + " > /dev/null"));
        if (plan_.host.empty() || size != sizes.back()) continue;
        // Paired with the module's own figures of this pass.
        double backup = -1, restore = -1;
        if (!MeasureHost(source, backup, restore)) return false;
        f.hostBackup.push_back(backup);
        f.hostRestore.push_back(restore);
        // back() is the figure this pass pushed a few lines above. Copying it keeps the module's
        // samples beside the host's, pass by pass.
        f.moduleBackup.push_back(f.backup[1].back());
        f.moduleRestore.push_back(f.restore[1].back());
      }
    }
  }

  for (size_t size : sizes) {
    Figures& f = figures[size];
    std::string mib = std::to_string(size) + " MiB";
    double tool = Median(f.tool);
    // The map is sorted by thread count, so the rows come out as 1, 2, 4, 8 (or 1, 8).
    for (auto& [count, times] : f.backup) {
      double ours = Median(times);
      // 100 MiB: the faster deflate's targets; the smaller sizes keep zlib's.
      double target = count == 1 ? (size == 100 ? 0.40 : 0.9) : (count == 8 && size == 100 ? 0.07 : 0);
      // A target of 0 makes RatioRow show the ratio without a verdict, as for 8 threads at 10 MiB.
      // At 100 MiB with 8 threads, 0.3 s against 5 s gives 0.060, within 0.07.
      rows_.push_back(RatioRow("backup." + std::to_string(size) + ".t" + std::to_string(count),
                               "Backup, " + mib + ", " + std::to_string(count) + " thread" + (count > 1 ? "s" : ""),
                               Duration(ours), "md5sum + zip -8 -P: " + Duration(tool), ours / tool, target));
      if (size == sizes.back()) {
        threadLines_.push_back(std::to_string(count) + "\t" + std::to_string(ours) + "\t" + std::to_string(tool));
      }
    }
    // Restore and repeat are judged at one thread, the setting next to which unzip and md5sum were
    // timed.
    double restore = Median(f.restore[1]);
    double unzip = Median(f.unzip);
    rows_.push_back(RatioRow("restore." + std::to_string(size), "Restore, " + mib, Duration(restore),
                             "unzip -P: " + Duration(unzip), restore / unzip, 0.6));
    if (size == 100) {
      // From two deflate threads on, a large item is read and written on a
      // thread of its own while the calling one inflates.
      double threaded = Median(f.restore[8]);
      rows_.push_back(RatioRow("restore.100.t8", "Restore, " + mib + ", 8 threads", Duration(threaded),
                               "unzip -P: " + Duration(unzip), threaded / unzip, 0.35));
    }
    double repeat = Median(f.repeat[1]);
    double md5sum = Median(f.md5sum);
    rows_.push_back(RatioRow("repeat." + std::to_string(size), "Backup of content already held, " + mib,
                             Duration(repeat), "md5sum: " + Duration(md5sum), repeat / md5sum, 1.5));
    if (size != sizes.back()) continue;
    if (plan_.host.empty()) {
      // Placeholder rows keep the same keys in results.tsv whether or not the host was built.
      for (const char* operation : {"backup", "restore"}) {
        rows_.push_back(Row{std::string("host.") + operation,
                            std::string("vxbak ") + operation + " through the host, " + mib, "not built", "-", "-",
                            "≤ 1.05", "pending"});
      }
      continue;
    }
    double hostBackup = Median(f.hostBackup);
    double moduleBackup = Median(f.moduleBackup);
    // The host's time includes starting a process, loading the module and opening the index, while
    // the module's covers the call alone. The limit of 1.05 leaves 5% for all of that.
    rows_.push_back(RatioRow("host.backup", "vxbak backup through the host, " + mib, Duration(hostBackup),
                             "module called directly: " + Duration(moduleBackup), hostBackup / moduleBackup, 1.05));
    double hostRestore = Median(f.hostRestore);
    double moduleRestore = Median(f.moduleRestore);
    rows_.push_back(RatioRow("host.restore", "vxbak restore through the host, " + mib, Duration(hostRestore),
                             "module called directly: " + Duration(moduleRestore), hostRestore / moduleRestore, 1.05));
  }

  // Peak memory: the largest file against the smallest, the highest peak
  // of the passes for each.
  for (int count : {1, 8}) {
    // Converts KiB to MiB. It dereferences the largest element, so at least one pass must have run
    // for this size and thread count.
    auto peak = [&](size_t size) {
      const std::vector<double>& values = figures[size].peakKiB[count];
      return *std::max_element(values.begin(), values.end()) / 1024;
    };
    double small = peak(sizes.front());
    double large = peak(sizes.back());
    // Subtracting the smallest file's peak removes what the process needs anyway and leaves what
    // grows with the file: 30 MiB against 22 MiB is +8.0 MiB. This difference goes into the ratio
    // column, and the 16 appears both in the target text and in the test.
    double growth = large - small;
    Row row{"memory.t" + std::to_string(count),
            "Peak memory, backup + restore, " + std::to_string(sizes.back()) + " MiB against " +
                std::to_string(sizes.front()) + " MiB, " + std::to_string(count) + " thread" + (count > 1 ? "s" : ""),
            Format("%.1f MiB", large),
            Format("%.1f MiB", small),
            Format("%+.1f MiB", growth),
            "< +16 MiB",
            growth < 16 ? "yes" : "no"};
    rows_.push_back(row);
  }

  // strace is optional: without it the run succeeds and merely lacks the rows on synchronisations.
  if (!SyncCountAvailable()) {
    std::fprintf(stderr, "strace is missing (scripts/install-bench-deps.sh installs it): no count of synchronisations\n");
    return true;
  }
  return MeasureSyncs(sources / ("source-" + std::to_string(sizes.front()) + "MiB.exe"), warmup,
                      std::to_string(sizes.front()) + " MiB") &&
         MeasureSyncs(sources / ("source-" + std::to_string(sizes.back()) + "MiB.exe"), warmup,
                      std::to_string(sizes.back()) + " MiB");
}

// Runs the store, zip and unzip once each under the trace. These are counts rather than times, so
// there are no passes and no medians.
bool Runner::MeasureSyncs(const fs::path& source, const fs::path& warmup, const std::string& label) {
  std::fprintf(stderr, "synchronisations: %s\n", label.c_str());
  std::error_code ignored;
  fs::remove_all(plan_.work / "restored", ignored);
  fs::remove_all(plan_.work / "unzipped", ignored);
  fs::path report = plan_.work / "syncs.report";
  fs::path trace = plan_.work / "syncs.trace";
  std::map<std::string, int> ours, zip, unzip;
  std::string password = std::string("'") + kPassword + "'";
  std::string single =
      ChildCommand("syncs", 1, "--single " + Quoted(source) + " " + Quoted(warmup) + " " + Quoted(plan_.work / "restored"),
                   report);
  Report lines;
  fs::path toolZip = plan_.work / "tool.zip";
  fs::remove(toolZip, ignored);
  // The order matters: the report has to be read before the unzip command is built, since
  // lines["archive"] names the archive to extract. Each || stops at the first step that fails.
  if (!CountSyncs(single, trace, ours) || !ReadReport(report, lines) ||
      !CountSyncs("md5sum " + Quoted(source) + " > /dev/null && zip -q -j -8 -P " + password + " " + Quoted(toolZip) +
                      " " + Quoted(source),
                  trace, zip) ||
      !CountSyncs("unzip -qq -o -P " + password + " " + Quoted(lines["archive"]) + " pack.ovzip -d " +
                      Quoted(plan_.work / "unzipped"),
                  trace, unzip)) {
    std::fprintf(stderr, "counting synchronisations failed\n");
    return false;
  }
  // Our count comes from the phase MeasureSingle marks around its Backup call, which leaves out
  // the warm-up; the tools' count covers their whole command.
  rows_.push_back(Row{"syncs.backup." + label, "Synchronisations per backup (fsync and kin), " + label,
                      std::to_string(ours["backup"]), "md5sum + zip -8 -P: " + std::to_string(zip["all"]), "-", "-",
                      "-"});
  rows_.push_back(Row{"syncs.restore." + label, "Synchronisations per restore, " + label,
                      std::to_string(ours["restore"]), "unzip -P: " + std::to_string(unzip["all"]), "-", "-", "-"});
  return true;
}

// Items: listing and GetSummary at each count, RemoveAll and Purge.
bool Runner::MeasureMany() {
  // Both lists must ascend, and each removal count must also be a list count: the child copies the
  // quarantine aside only while it passes through the list counts, and a removal starts from that
  // copy.
  std::vector<size_t> listCounts =
      plan_.quick ? std::vector<size_t>{256, 1024, 4096} : std::vector<size_t>{1024, 4096, 16384, 65535};
  std::vector<size_t> removalCounts = plan_.quick ? std::vector<size_t>{1024, 4096} : std::vector<size_t>{16384, 65535};
  // Gives 1024,4096 without spaces, so that a list reaches the child as one argument.
  auto joined = [](const std::vector<size_t>& counts) {
    std::string text;
    for (size_t count : counts) {
      if (!text.empty()) text += ',';
      text += std::to_string(count);
    }
    return text;
  };
  std::fprintf(stderr, "many backups: %s\n", joined(listCounts).c_str());
  Report lines;
  // A single child does all counts and passes itself, since filling the store is the long part and
  // must not be repeated for each pass.
  if (!Child("many", 1,
             "--many " + Quoted(plan_.work / "many-work") + " " + std::to_string(plan_.passes) + " " +
                 joined(listCounts) + " " + joined(removalCounts),
             plan_.work / "many.report", lines)) {
    return false;
  }
  // Splits a key such as list_us.4096 at the dot into scaling_[4096]["list_us"]. populate_s has no
  // dot, is skipped here and is read from `lines` further down.
  for (const auto& [key, value] : lines) {
    size_t dot = key.find('.');
    if (dot == std::string::npos) continue;
    scaling_[std::stoul(key.substr(dot + 1))][key.substr(0, dot)] = std::stod(value);
  }

  // `counts` refers to the two local vectors above, which outlive the list. A target of 0 means
  // none.
  struct Figure {
    const char* key;
    const char* name;
    const std::vector<size_t>& counts;
    double target;
  } list[] = {
      {"backup_us", "Backup of a small file, per backup", listCounts, 0},
      {"list_us", "Listing (FindFirst/FindNext), per backup", listCounts, 1.5},
      {"summary_us", "GetSummary, per backup", listCounts, 1.5},
      {"removeall_us", "RemoveAll, per backup", removalCounts, 1.5},
      {"purge_us", "Purge of expired backups, per backup", removalCounts, 1.5},
  };
  // Compares the cost per backup at the largest count with that at the smallest. A ratio of 1
  // means the cost does not depend on how many are held: 30 µs against 25 µs gives 1.200, within
  // 1.5.
  for (const Figure& figure : list) {
    size_t small = figure.counts.front();
    size_t large = figure.counts.back();
    double ours = scaling_[large][figure.key];
    double base = scaling_[small][figure.key];
    // The figures are in microseconds and Duration takes seconds, hence the division.
    rows_.push_back(RatioRow(std::string("scaling.") + figure.key,
                             std::string(figure.name) + ", " + Count(large) + " held against " + Count(small),
                             Duration(ours / 1e6), Duration(base / 1e6) + " at " + Count(small), ours / base,
                             figure.target));
  }
  rows_.push_back(Row{"populate", "Making the " + Count(listCounts.back()) + " backups (real Backup calls, one by one)",
                      Duration(std::stod(lines["populate_s"])), "-", "-", "-", "-"});
  return true;
}

// Item: 1,000 files of 4 KiB, against zip -P of each into its own archive
// and one sqlite3 insert (its own synchronised commit) per file.
bool Runner::MeasureSmallFiles() {
  const size_t count = plan_.quick ? 200 : 1000;
  const size_t size = 4096;
  fs::path folder = plan_.work / "small";
  fs::create_directories(folder);
  std::vector<char> bytes = SourceBytes(count * size, 3 * kMiB);
  // The loop below cuts the block into slices of 4096 bytes, so a shorter block would be read past
  // its end.
  if (bytes.size() != count * size) return false;
  std::string inserts = "pragma synchronous = full;\n";
  for (size_t i = 0; i < count; ++i) {
    char name[32];
    // Zero padding makes the order by name, in which the child sorts the files, the order of the
    // index.
    std::snprintf(name, sizeof name, "small-%04zu.exe", i);
    // The index is stamped over the first bytes of the slice rather than added in front, so the
    // file stays at exactly 4096 bytes: file 42 gets MZ42 at offset 172032.
    std::string head = "MZ" + std::to_string(i);
    std::copy(head.begin(), head.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * size));
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data() + i * size, static_cast<std::streamsize>(size));
    if (!out.good()) return false;
    // No transaction surrounds the inserts, so sqlite3 commits each one on its own. The differing
    // names satisfy the table's unique constraint.
    inserts += "insert into bakcache(path, md5, crc, baktime, level, info) values('C:\\Users\\bench\\" +
               std::string(name) + "', x'00', " + std::to_string(i) + ", 0, 3, 'Trojan.Bench.Generic');\n";
  }
  fs::path sql = plan_.work / "inserts.sql";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before sqlite3 reads it.
  std::ofstream(sql) << inserts;
  fs::path zips = plan_.work / "small-zips";
  fs::path database = plan_.work / "small.db";
  std::string password = std::string("'") + kPassword + "'";

  std::vector<double> ours, tool;
  for (int pass = 0; pass < plan_.passes; ++pass) {
    std::fprintf(stderr, "small files: pass %d of %d\n", pass + 1, plan_.passes);
    std::error_code error;
    fs::remove_all(zips, error);
    fs::create_directories(zips);
    // The -wal and -shm files belong to the database and must go with it; a kept database would
    // also make the create table fail.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix, error);
    // Creating the table is not timed. The WAL mode is stored in the database and so holds for the
    // later sqlite3 process; the synchronous setting belongs to a connection, which is why the
    // script of inserts sets it itself.
    if (!bench::Run("sqlite3 " + Quoted(database) +
                    " 'pragma journal_mode = wal; create table bakcache(id integer primary key, path varchar not "
                    "null, md5 blob not null, crc integer not null, baktime integer not null, level integer not "
                    "null, info varchar not null, unique(path, md5, crc));' > /dev/null")) {
      return false;
    }
    // One zip process per file. Without the exit, the loop would report the status of the last zip
    // only and hide an earlier failure.
    double zipping = TimedRun("for f in " + Quoted(folder) + "/*; do zip -q -P " + password + " " + Quoted(zips) +
                              "/\"${f##*/}.zip\" \"$f\" || exit 1; done");
    double inserting = TimedRun("sqlite3 " + Quoted(database) + " < " + Quoted(sql) + " > /dev/null");
    // Checked before adding: a failure of -1 and an insert time of 3 s would otherwise sum to a
    // plausible 2 s.
    if (zipping < 0 || inserting < 0) return false;
    tool.push_back(zipping + inserting);
    Report lines;
    if (!Child("small-store", 1, "--small " + Quoted(folder), plan_.work / "small.report", lines)) return false;
    ours.push_back(std::stod(lines["seconds"]));
  }
  // A rate, so higher is better: 1,000 files in 2 s are 500 per second. The ratio must therefore
  // reach at least 1, which is why the row is not built by RatioRow, whose target is an upper
  // limit.
  double oursRate = static_cast<double>(count) / Median(ours);
  double toolRate = static_cast<double>(count) / Median(tool);
  Row row{"small",
          "Backups of " + Count(count) + " files of 4 KiB, per second",
          Format("%.0f /s", oursRate),
          "zip -P + sqlite3 insert: " + Format("%.0f /s", toolRate),
          Format("%.3f", oursRate / toolRate),
          "≥ 1.00",
          oursRate >= toolRate ? "yes" : "no"};
  rows_.push_back(row);
  return true;
}

bool Runner::MeasureHost(const fs::path& source, double& backup, double& restore) {
  // The three commands share one data folder, and one thread matches the module figures they are
  // compared with.
  std::string host = Quoted(plan_.host) + " --data-dir " + Quoted(plan_.work / "host") + " --threads 1 ";
  fs::path ids = plan_.work / "host-ids.txt";
  if (!bench::Run(host + "clear --yes > /dev/null")) return false;  // untimed: the previous pass's backup
  // The host's output goes to a file because the restore needs the ID it prints.
  backup = TimedRun(host + "backup " + Quoted(source) + " --threat Trojan.Bench.Generic --level 3 > " + Quoted(ids));
  std::string id;
  std::ifstream(ids) >> id;  // "ID<TAB>path"
  // An empty ID has to stop here, as the restore command would otherwise be missing its first
  // argument.
  if (backup < 0 || id.empty()) return false;
  restore = TimedRun(host + "restore " + id + " --to " + Quoted(plan_.work / "host-restored") +
                     " --as restored.bin --overwrite > /dev/null");
  std::error_code error;
  // For a missing file the overload with an error code returns the largest possible value, which
  // cannot equal the source's size, so a restore that left nothing counts as failed.
  return restore >= 0 && fs::file_size(plan_.work / "host-restored" / "restored.bin", error) == fs::file_size(source);
}

bool Runner::WriteResults() const {
  fs::create_directories(plan_.results);
  std::ofstream results(plan_.results / "results.tsv", std::ios::trunc);
  // The columns must stay in the order in which the loop below writes the fields.
  results << "key\tfigure\tours\tbaseline\tratio\ttarget\tmet\n";
  for (const Row& row : rows_) {
    results << row.key << '\t' << row.figure << '\t' << row.ours << '\t' << row.baseline << '\t' << row.ratio << '\t'
            << row.target << '\t' << row.met << '\n';
  }
  std::ofstream scaling(plan_.results / "scaling.tsv", std::ios::trunc);
  scaling << "# count\tbackup_us\tlist_us\tsummary_us\tremoveall_us\tpurge_us\n";
  for (const auto& [count, values] : scaling_) {
    scaling << count;
    // This list must keep the order of the header above.
    for (const char* key : {"backup_us", "list_us", "summary_us", "removeall_us", "purge_us"}) {
      auto found = values.find(key);
      // NaN keeps the columns aligned where a count has no figure: in a full run, 1024 and 4096
      // have no removals, so their last two columns are NaN.
      scaling << '\t' << (found == values.end() ? std::string("NaN") : std::to_string(found->second));
    }
    scaling << '\n';
  }
  std::ofstream threads(plan_.results / "threads.tsv", std::ios::trunc);
  threads << "# threads\tbackup_s\tzip_s\n";
  for (const std::string& line : threadLines_) threads << line << '\n';
  return results.good() && scaling.good() && threads.good();
}

int Runner::Run() {
  // Checked before anything is measured, so that a missing tool does not end a long run halfway.
  // Returns 2 for this, 1 for a failed measurement or failed writing, 0 for success.
  for (const char* tool : {"zip", "unzip", "md5sum", "sqlite3"}) {
    if (!ToolPresent(tool)) {
      std::fprintf(stderr, "%s is needed (scripts/install-deps.sh installs it)\n", tool);
      return 2;
    }
  }
  fs::create_directories(plan_.work);
  // Stops at the first failure, and the results are then not written, so files from an earlier run
  // stay as they were.
  bool ok = MeasureFiles() && MeasureSmallFiles() && MeasureMany();
  if (!ok) {
    std::fprintf(stderr, "a measurement failed\n");
    return 1;
  }
  return WriteResults() ? 0 : 1;
}

}  // namespace

// The temporary Runner lives until Run returns, well within the life of the plan it refers to.
int RunAll(const RunPlan& plan) { return Runner(plan).Run(); }

}  // namespace bench
