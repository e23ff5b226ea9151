// remote list and remote fetch against the real gateway.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive_upload.h"
#include "digest.h"
#include "fleet_commands.h"
#include "fleet_test_support.h"
#include "text.h"

namespace {

using namespace fleettest;

// Puts archives and manifests into the bucket with the library's own store calls, then runs
// RunRemoteList and RunRemoteFetch and checks their exit codes, their output and the files they
// leave. Push writes no host index, so the listings here come from the manifests. The list tests
// copy settings_, give the copy a new bucket and must pass that bucket in the options too. The
// fetch tests use settings_ unchanged, because Fetch sets no bucket; Push, Overwrite and Fetch
// have to meet in the same one.
class FleetRemote : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Module().Loaded()); }

  // Stores the archive and one manifest for it, as a push does.
  void Push(vxs3::CS3Client& client, const std::string& host, LONGLONG id, const TestArchive& archive,
            const std::string& threat, const std::string& time) {
    vxfleet::StoreOutcome outcome;
    ULONGLONG size = 0;
    std::string error;
    // Goes first because it fills `size`, which the manifest records as archiveSize. Pushing one
    // archive for several hosts is fine: the content is stored once and each call adds its
    // manifest.
    ASSERT_EQ(vxfleet::StoreArchive(client, vxcli::FromUtf8(archive.path), archive.name, false, &outcome, &size, &error),
              S_OK)
        << error;
    vxfleet::Manifest m;
    m.hostId = host;
    m.backupId = id;
    m.path = "C:\\x\\" + std::to_string(id) + ".exe";
    m.threatName = threat;
    m.level = 2;
    m.backupTime = time;
    m.md5 = vxcli::HexBytes(archive.md5.data(), archive.md5.size());
    m.crc32 = vxcli::HexCrc(archive.crc32);
    // Name, MD5 and CRC all come from the same TestArchive, so the manifest agrees with the object
    // it points to.
    m.archiveKey = "archives/" + archive.name;
    m.archiveSize = size;
    m.pushedAt = time;
    ASSERT_EQ(vxfleet::StoreManifest(client, m, &outcome, &error), S_OK) << error;
  }

  int List(vxfleet::RemoteListOptions options, std::string* out) {
    int code = 0;
    *out = CapturedOutput([&] { code = vxfleet::RunRemoteList(options); });
    return code;
  }

  // Returns the command's exit code and drops its output; the callers judge by the code and by
  // what is in the folder. The tests expect 0 for a kept archive, 1 for one that is missing or
  // refused, and 2 for arguments that cannot be used.
  int Fetch(const std::string& name, const std::string& folder) {
    vxfleet::RemoteFetchOptions options;
    options.archiveName = name;
    options.folder = folder;
    options.archivePassword = kArchivePassword;
    int code = 0;
    CapturedOutput([&] { code = vxfleet::RunRemoteFetch(options, HostContext()); });
    return code;
  }

  // Replaces the object in the bucket (as a damaged store would hold it).
  void Overwrite(const std::string& name, const std::vector<BYTE>& bytes) {
    vxs3::CS3Client client(settings_);
    vxs3::S3Response response;
    // The string is built from the byte range, so zero bytes in an archive do not cut it short.
    // The write has to replace the object already stored under this key.
    ASSERT_EQ(client.PutBytes("archives/" + name, std::string(bytes.begin(), bytes.end()), "application/octet-stream",
                              false, &response),
              S_OK);
    // S_OK says that an answer came, even one with an error status, so the status is checked
    // separately.
    ASSERT_TRUE(response.Ok()) << response.Describe();
  }

  vxfleet::FleetSettings settings_ = Gateway();
};

// Three hosts with overlapping content: one line per content.
TEST_F(FleetRemote, ListShowsWhichHostsMetWhichContent) {
  std::string folder = NewFolder("list");
  TestArchive everywhere = WriteArchive(folder, UniqueContent(1000));
  TestArchive twoHosts = WriteArchive(folder, UniqueContent(1000));
  TestArchive oneHost = WriteArchive(folder, UniqueContent(1000));
  vxfleet::FleetSettings settings = settings_;
  settings.bucket = NewBucket("list");
  vxs3::CS3Client client(settings);
  Push(client, "host-a", 1, everywhere, "Trojan.A", "2026-01-02T00:00:00Z");
  Push(client, "host-a", 2, everywhere, "Trojan.A", "2026-01-05T00:00:00Z");
  // Pushed third but with the earliest time, so "first" must be the minimum over the manifests and
  // not the one read first. Its other threat name makes the line list two.
  Push(client, "host-b", 1, everywhere, "Trojan.B", "2026-01-01T00:00:00Z");
  Push(client, "host-c", 7, everywhere, "Trojan.A", "2026-01-09T00:00:00Z");
  Push(client, "host-a", 3, twoHosts, "Worm.X", "2026-02-01T00:00:00Z");
  Push(client, "host-b", 2, twoHosts, "Worm.X", "2026-02-02T00:00:00Z");
  Push(client, "host-c", 8, oneHost, "Adware.Y", "2026-03-01T00:00:00Z");

  vxfleet::RemoteListOptions options;
  options.flags.bucket = settings.bucket;
  std::string out;
  ASSERT_EQ(List(options, &out), 0);
  // Four manifests on three hosts: host-a met this content twice, which adds a backup but no host.
  // The times run from host-b's January 1 to host-c's January 9, and Trojan.A, named three times,
  // is listed once.
  EXPECT_NE(
      out.find(everywhere.name + "  hosts 3  backups 4  first 2026-01-01T00:00:00Z  last 2026-01-09T00:00:00Z  threats "
                                 "Trojan.A,Trojan.B\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find(twoHosts.name + "  hosts 2  backups 2  first 2026-02-01T00:00:00Z  last 2026-02-02T00:00:00Z"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(oneHost.name + "  hosts 1  backups 1"), std::string::npos) << out;
  // Seven manifests, three contents, three lines.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;

  // The filter applies before the counting: `everywhere` drops from 3 hosts and 4 backups to
  // host-c's single one, and `twoHosts`, which host-c never met, disappears.
  options.hostId = "host-c";
  ASSERT_EQ(List(options, &out), 0);
  EXPECT_NE(out.find(everywhere.name + "  hosts 1  backups 1"), std::string::npos) << out;
  EXPECT_NE(out.find(oneHost.name + "  hosts 1  backups 1"), std::string::npos) << out;
  EXPECT_EQ(out.find(twoHosts.name), std::string::npos) << out;

  options.hostId.clear();
  options.json = true;
  ASSERT_EQ(List(options, &out), 0);
  // With exceptions off, text that is not JSON gives a discarded value, which fails the is_array
  // check below and so prints the output instead of throwing.
  nlohmann::json manifests = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(manifests.is_array()) << out;
  // JSON output has one element per manifest, not per content, hence 7 where the text has 3 lines.
  ASSERT_EQ(manifests.size(), 7u);
  // The first element is backup 1 of host-a, the first in the order of hosts and ids.
  EXPECT_EQ(manifests[0]["host_id"], "host-a");
  EXPECT_EQ(manifests[0]["archive_key"], "archives/" + everywhere.name);
}

// Writes broken text straight under a manifest's key, which StoreManifest would not produce. The
// listing must return 1, so that a caller can tell it from a complete one.
TEST_F(FleetRemote, ListReportsAManifestItCannotRead) {
  vxfleet::FleetSettings settings = settings_;
  settings.bucket = NewBucket("badlist");
  vxs3::CS3Client client(settings);
  vxs3::S3Response response;
  ASSERT_EQ(client.PutBytes("hosts/h/1.json", "{not json", "application/json", false, &response), S_OK);
  vxfleet::RemoteListOptions options;
  options.flags.bucket = settings.bucket;
  std::string out;
  EXPECT_EQ(List(options, &out), 1);
}

// A manifest's text reaches the terminal without its control characters.
TEST_F(FleetRemote, ListShowsNoControlCharactersFromTheBucket) {
  std::string folder = NewFolder("list-escape");
  TestArchive archive = WriteArchive(folder, UniqueContent(1000));
  vxfleet::FleetSettings settings = settings_;
  settings.bucket = NewBucket("escape");
  vxs3::CS3Client client(settings);
  // The escape character begins a clear-screen sequence, and the newline would start a line that
  // looks like one of the listing's own.
  Push(client, "host-e", 1, archive, "Evil\x1b[2J\nforged line", "2026-01-01T00:00:00Z");
  vxfleet::RemoteListOptions options;
  options.flags.bucket = settings.bucket;
  std::string out;
  ASSERT_EQ(List(options, &out), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  // Each control character becomes one question mark, while the printable rest of the sequence,
  // "[2J", stays as plain text.
  EXPECT_NE(out.find("threats Evil?[2J?forged line"), std::string::npos) << out;
}

// One archive is fetched intact, then the object of a second is replaced by four bad versions in
// turn. `archive` itself stays sound in the bucket, as the third case and the last fetch need.
TEST_F(FleetRemote, FetchKeepsASoundArchiveAndNothingElse) {
  std::string source = NewFolder("fetch-source");
  TestArchive archive = WriteArchive(source, UniqueContent(200000));
  TestArchive other = WriteArchive(source, UniqueContent(200000));
  vxs3::CS3Client client(settings_);
  Push(client, "fetch-host", 1, archive, "T", "2026-01-01T00:00:00Z");
  Push(client, "fetch-host", 2, other, "T", "2026-01-01T00:00:00Z");

  std::string target = NewFolder("fetch-target");
  ASSERT_EQ(Fetch(archive.name, target), 0);
  // Comparing the whole folder also shows that no partial or temporary file was left beside the
  // archive.
  EXPECT_EQ(FolderNames(target), std::vector<std::string>{archive.name});
  EXPECT_EQ(ReadWholeFile(target + "/" + archive.name), ReadWholeFile(archive.path));

  std::vector<BYTE> damaged = ReadWholeFile(other.path);
  // The third case is a valid archive with the wrong content for its name, so a check of the
  // archive's own soundness is not enough; the content must match the name asked for.
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"a byte changed in the middle", damaged},
      {"cut short", std::vector<BYTE>(damaged.begin(), damaged.begin() + damaged.size() / 2)},
      {"another sound archive under its name", ReadWholeFile(archive.path)},
      {"no archive at all", std::vector<BYTE>(1000, 'x')},
  };
  // XOR with a nonzero value is sure to change the byte, and the length stays the same, so a size
  // check would not notice it.
  cases[0].bytes[cases[0].bytes.size() / 2] ^= 0x55;
  for (const Case& c : cases) {
    // A new folder for each case, so that a file left by one cannot be blamed on the next.
    std::string empty = NewFolder("fetch-refused");
    Overwrite(other.name, c.bytes);
    EXPECT_EQ(Fetch(other.name, empty), 1) << c.what;
    EXPECT_TRUE(FolderNames(empty).empty()) << c.what;
  }

  std::string empty = NewFolder("fetch-missing");
  // A well-formed name with nothing stored under it fails as a fetch, with 1. The two calls below
  // fail on their arguments, with 2: a name that is a path, and a target folder that does not
  // exist.
  EXPECT_EQ(Fetch(std::string(40, 'e') + ".zqb", empty), 1);
  EXPECT_EQ(Fetch("../../etc/passwd", empty), 2);
  EXPECT_EQ(Fetch(archive.name, empty + "/no-such-folder"), 2);
  // Covers the three calls above together.
  EXPECT_TRUE(FolderNames(empty).empty());
}

// The largest backup the module takes: 100 MiB of content that does not
// compress, stored and fetched whole.
TEST_F(FleetRemote, AHundredMebibyteArchiveGoesUpAndComesBackChecked) {
  std::string source = NewFolder("large");
  // 100u << 20 is 104,857,600 bytes.
  TestArchive archive = WriteArchive(source, UniqueContent(100u << 20));
  vxs3::CS3Client client(settings_);
  Push(client, "large-host", 1, archive, "Big", "2026-01-01T00:00:00Z");
  std::string target = NewFolder("large-target");
  // ASSERT, so that the comparison below does not run on a file that was never written.
  ASSERT_EQ(Fetch(archive.name, target), 0);
  EXPECT_EQ(ReadWholeFile(target + "/" + archive.name), ReadWholeFile(archive.path));
}

}  // namespace
