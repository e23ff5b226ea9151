// Request costs of the fleet's S3 client against a gateway whose settings are
// in the environment (VXBAK_S3_*, AWS_*), for bench/fleet_list_bench.sh:
//   fleet_requests latency N          N small PUTs, GETs and HEADs in turn on
//                                     one kept-alive connection: ms each
//   fleet_requests fill HOSTS EACH    HOSTS x EACH manifests under hosts/,
//                                     written 16 at a time
//   fleet_requests index HOSTS EACH   the index.json of each of those hosts,
//                                     written directly (what push would keep)
//   fleet_requests list [--json]      remote list, its output to standard
//                                     output; requests and seconds to stderr
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fleet_commands.h"
#include "fleet_settings.h"
#include "host_index.h"
#include "manifest.h"
#include "s3_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clock is the steady clock, so a change of the system time during a run cannot distort or reverse
// an interval.
double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median and mean of one kind of request, in ms.
void Report(const char* kind, std::vector<double> times) {
  // The vector arrived by value, so sorting reorders only this copy. The median is then the
  // element at size / 2: the middle one of an odd count, the upper of the two middle ones of an
  // even count (index 2 of 4 samples).
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  std::printf("%-4s requests %zu  median %.2f ms  mean %.2f ms\n", kind, times.size(), times[times.size() / 2],
              sum / static_cast<double>(times.size()));
}

// Builds a manifest from the host and id alone, with everything else fixed, so that Fill and
// WriteIndexes produce the same entry for the same pair and a repeated run yields the same
// content.
vxfleet::Manifest SampleManifest(const std::string& host, LONGLONG id) {
  vxfleet::Manifest m;
  m.hostId = host;
  m.backupId = id;
  m.path = "C:\\Users\\bench\\Downloads\\sample-" + std::to_string(id) + ".exe";
  m.threatName = "Bench.Sample." + std::to_string(id % 50);
  m.level = 2;
  m.backupTime = "2026-01-31T12:00:00Z";
  m.fileSize = 1048576;
  m.md5 = "00112233445566778899aabbccddeeff";
  m.crc32 = "0a0b0c0d";
  // The name takes 9 + 32 + 8 + 4 = 53 characters and a terminator, which fits in 64. Because of
  // the remainder, ids 1 and 1001 of any host share one archive key.
  char name[64];
  std::snprintf(name, sizeof name, "archives/%032llx%08llx.zqb", static_cast<unsigned long long>(id % 1000),
                static_cast<unsigned long long>(id % 1000));
  m.archiveKey = name;
  m.archiveSize = 1049000;
  m.pushedAt = "2026-02-01T00:00:00Z";
  return m;
}

// Each round puts a new key and then reads and heads that same key, so GET and HEAD always meet an
// object that was just written. The first failure ends the run with 1 and no figures, since the
// reports come after the loop.
int Latency(const vxfleet::FleetSettings& settings, int count) {
  vxs3::CS3Client client(settings);
  std::vector<double> puts, gets, heads;
  // Serialised once, outside the timed spans, so the PUT figure holds no JSON work.
  const std::string body = vxfleet::ManifestToJson(SampleManifest("bench", 1));
  for (int i = 0; i < count; ++i) {
    vxs3::S3Response response;
    std::string key = "bench/latency/" + std::to_string(i) + ".json";
    auto start = Clock::now();
    // The HRESULT and the response are checked separately: a call can succeed while the gateway
    // answers with an error.
    if (FAILED(client.PutBytes(key, body, "application/json", false, &response)) || !response.Ok())
      return std::fprintf(stderr, "PUT: %s\n", response.Describe().c_str()), 1;
    puts.push_back(MillisecondsSince(start));
    std::string read;
    start = Clock::now();
    if (FAILED(client.GetBytes(key, vxs3::kMaxManifestBytes, &read, &response)) || !response.Ok())
      return std::fprintf(stderr, "GET: %s\n", response.Describe().c_str()), 1;
    gets.push_back(MillisecondsSince(start));
    start = Clock::now();
    if (FAILED(client.Head(key, &response)) || !response.Ok())
      return std::fprintf(stderr, "HEAD: %s\n", response.Describe().c_str()), 1;
    heads.push_back(MillisecondsSince(start));
  }
  Report("PUT", puts);
  Report("GET", gets);
  Report("HEAD", heads);
  return 0;
}

// Sixteen workers share one counter, so a slow request delays only its own thread. A failed PUT is
// counted and the rest go on.
int Fill(const vxfleet::FleetSettings& settings, int hosts, int each) {
  std::atomic<int> next{0}, failed{0};
  const int total = hosts * each;
  // Taken before the threads start, so the printed time includes creating them and their clients.
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&]() {
      vxs3::CS3Client client(settings);
      // The atomic increment hands each number to exactly one worker; a worker stops when it draws
      // one at or past total.
      for (int i = next++; i < total; i = next++) {
        // Number i splits into host and id: with each = 3, i = 7 gives host-2 and id 2. Ids start
        // at 1.
        vxfleet::Manifest m = SampleManifest("host-" + std::to_string(i / each), i % each + 1);
        vxs3::S3Response response;
        HRESULT result = client.PutBytes(vxfleet::ManifestKey(m.hostId, m.backupId), vxfleet::ManifestToJson(m),
                                         "application/json", false, &response);
        if (FAILED(result) || !response.Ok()) ++failed;
      }
    });
  }
  // The workers hold references to these locals, so all must finish before failed is read or the
  // function returns.
  for (std::thread& thread : threads) thread.join();
  std::printf("fill %d manifests in %.2f s, %d failed\n", total, MillisecondsSince(start) / 1000, failed.load());
  return failed == 0 ? 0 : 1;
}

// Works like Fill, but the unit handed out is a whole host, giving one PUT per host however many
// manifests it has.
int WriteIndexes(const vxfleet::FleetSettings& settings, int hosts, int each) {
  std::atomic<int> next{0}, failed{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&]() {
      vxs3::CS3Client client(settings);
      for (int h = next++; h < hosts; h = next++) {
        vxfleet::HostIndex index;
        index.hostId = "host-" + std::to_string(h);
        index.updatedAt = "2026-02-01T00:00:00Z";
        // Uses the host names and ids 1 to each that Fill uses, so the same HOSTS and EACH
        // describe the same manifests.
        for (int i = 0; i < each; ++i) index.manifests.push_back(SampleManifest(index.hostId, i + 1));
        vxfleet::SortByKey(index.manifests);
        vxs3::S3Response response;
        HRESULT result = client.PutBytes(vxfleet::HostIndexKey(index.hostId), vxfleet::HostIndexToJson(index),
                                         "application/json", false, &response);
        if (FAILED(result) || !response.Ok()) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::printf("index of %d hosts in %.2f s, %d failed\n", hosts, MillisecondsSince(start) / 1000, failed.load());
  return failed == 0 ? 0 : 1;
}

int List(bool json) {
  vxfleet::RemoteListOptions options;
  options.json = json;
  // The counter is read before and after, and the difference is what this listing sent.
  unsigned long long before = vxs3::RequestsSent();
  auto start = Clock::now();
  int code = vxfleet::RunRemoteList(options);
  // Goes to stderr so that the listing on standard output, JSON included, stays unmixed.
  std::fprintf(stderr, "remote list: %llu requests, %.3f s, exit %d\n", vxs3::RequestsSent() - before,
               MillisecondsSince(start) / 1000, code);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  vxfleet::FleetSettings settings;
  std::string problem;
  // Settings are resolved before the mode is looked at, so a problem with them ends in 2 whatever
  // the arguments.
  if (!vxfleet::ResolveFleetSettings(vxfleet::FleetFlags(), false, &settings, &problem))
    return std::fprintf(stderr, "%s\n", problem.c_str()), 2;
  // Runs once here, before a mode creates clients or threads.
  if (FAILED(vxs3::InitializeS3())) return 1;
  std::string mode = argc > 1 ? argv[1] : "";
  // The argument count must match exactly; otherwise control falls through to the usage text and
  // exit code 2.
  if (mode == "latency" && argc == 3) return Latency(settings, std::atoi(argv[2]));
  if (mode == "fill" && argc == 4) return Fill(settings, std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "index" && argc == 4) return WriteIndexes(settings, std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "list") return List(argc == 3 && std::string(argv[2]) == "--json");
  std::fprintf(stderr, "usage: fleet_requests latency N | fill HOSTS EACH | index HOSTS EACH | list [--json]\n");
  return 2;
}
