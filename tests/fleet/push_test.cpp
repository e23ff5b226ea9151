// vxbak push over the real backup store and the real gateway: machines are
// data folders (the module's common application-data folder) with host ids.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "archive_upload.h"
#include "digest.h"
#include "fleet_commands.h"
#include "fleet_test_support.h"
#include "host_index.h"
#include "text.h"

namespace {

using namespace fleettest;

// Backs files up through the module into data folders that stand for machines, pushes them with
// RunPush and checks the printed counts, the exit code and the objects left in the bucket. The
// current machine is process-wide state: On points VXBAK_COMMON_APPDATA at a host's folder and
// BackUp writes to whichever machine was chosen last, so On has to come before BackUp. Push calls
// On itself and leaves its host current. Keys reads the bucket back through settings_, apart from
// the settings a push ran with.
class FleetPush : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Module().Loaded());
    // Read before a test calls On, which overwrites the variable.
    saved_ = vxfleet::EnvironmentValue("VXBAK_COMMON_APPDATA");
    // The tests compare exact key counts, so the bucket must hold nothing from elsewhere.
    bucket_ = NewBucket("push");
    settings_.bucket = bucket_;
  }
  void TearDown() override {
    // The converted string is kept in a local so that its buffer outlives the call below. An empty
    // saved_ is treated as a variable that was not set, and nullptr removes it again.
    WString value = vxcli::FromUtf8(saved_);
    SetEnvironmentVariableW(u"VXBAK_COMMON_APPDATA", saved_.empty() ? nullptr : value.c_str());
  }

  // Makes `host` the machine whose quarantine the module uses from now on.
  void On(const std::string& host) {
    // emplace inserts only when the host is new, so a host gets its folder once. Coming back to
    // "m-a" later finds the backups made there before.
    auto [it, fresh] = machines_.emplace(host, "");
    if (fresh) it->second = NewFolder("machine-" + host);
    SetEnvironmentVariableW(u"VXBAK_COMMON_APPDATA", vxcli::FromUtf8(it->second).c_str());
  }

  // Backs `content` up on the current machine, as a file of its own.
  void BackUp(const std::vector<BYTE>& content, const char* threat) {
    std::string file = NewFolder("file") + "/sample.exe";
    WriteWholeFile(file, content);
    Orvane::ComPtr<IQVFileBackup> store;
    ASSERT_EQ(CreateInto(IID_IQVFileBackup, store), S_OK);
    BackupRequest request{};
    request.size = sizeof(BackupRequest);
    // Widens character by character, which is right for ASCII names only, and copies at most 63.
    // The request was zeroed, so the character after the copied ones is already the terminator.
    for (size_t i = 0; threat[i] != 0 && i < 63; ++i) request.trojan_name[i] = static_cast<WCHAR>(threat[i]);
    request.level = 2;
    BackupId id{};
    id.size = sizeof(BackupId);
    // The module takes paths in Windows form: the root folder is drive Z:.
    std::string windowsPath = "Z:" + file;
    // Together with the prefix, /tmp/a/sample.exe becomes Z:\tmp\a\sample.exe.
    for (char& c : windowsPath) c = c == '/' ? '\\' : c;
    ASSERT_EQ(store->Backup(vxcli::FromUtf8(windowsPath).c_str(), &request, &id, nullptr), S_OK) << windowsPath;
  }

  // Returns RunPush's exit code. Of `settings` only the endpoint is taken; the bucket and host id
  // stay those of the test, so a push can be sent to a dead endpoint while Keys still reads the
  // real one.
  int Push(const std::string& host, std::string* out = nullptr, vxfleet::FleetSettings* settings = nullptr) {
    On(host);
    vxfleet::PushOptions options;
    options.flags.bucket = bucket_;
    options.flags.hostId = host;
    options.jobs = 3;
    if (settings != nullptr) options.flags.endpoint = settings->endpoint;
    int code = 0;
    std::string printed = CapturedOutput([&] { code = vxfleet::RunPush(options, HostContext()); });
    if (out != nullptr) *out = printed;
    return code;
  }

  // The archives and manifests under `prefix` (the hosts' index.json left out).
  std::vector<std::string> Keys(const std::string& prefix) {
    vxs3::CS3Client client(settings_);
    std::vector<vxs3::S3Object> objects;
    vxs3::S3Response response;
    // EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns one.
    EXPECT_EQ(client.List(prefix, &objects, &response), S_OK);
    std::vector<std::string> keys;
    for (const auto& object : objects) {
      // With the index counted, a host with three backups would show four keys, and the counts in
      // the tests would no longer equal the number of backups.
      if (!vxfleet::IsHostIndexKey(object.key, nullptr)) keys.push_back(object.key);
    }
    return keys;
  }

  std::string saved_;
  std::string bucket_;
  // Host id to data folder, filled by On at a host's first use.
  std::map<std::string, std::string> machines_;
  vxfleet::FleetSettings settings_ = Gateway();
};

// Seven backups of three contents: m-a holds shared, pair and shared again, m-b shared and pair,
// m-c shared and own. The order of the pushes decides the expected counts, since the first host to
// bring a content uploads it.
TEST_F(FleetPush, MachinesWithOverlappingContentStoreEachContentOnce) {
  std::vector<BYTE> shared = UniqueContent(40000), pair = UniqueContent(40000), own = UniqueContent(40000);
  for (const char* host : {"m-a", "m-b", "m-c"}) {
    On(host);
    BackUp(shared, "Trojan.Shared");
  }
  On("m-a");
  BackUp(pair, "Worm.Pair");
  BackUp(shared, "Trojan.Shared");  // the same content twice on one machine
  On("m-b");
  BackUp(pair, "Worm.Pair");
  On("m-c");
  BackUp(own, "Adware.Own");

  std::string out;
  ASSERT_EQ(Push("m-a", &out), 0);
  // Three manifests but two contents: the second backup of `shared` finds the archive that this
  // same push stored. That holds with three jobs running as well.
  EXPECT_EQ(out, "pushed 3, already there 0, failed 0 (archives uploaded 2, already stored 1)\n");
  ASSERT_EQ(Push("m-b", &out), 0);
  EXPECT_EQ(out, "pushed 2, already there 0, failed 0 (archives uploaded 0, already stored 2)\n");
  ASSERT_EQ(Push("m-c", &out), 0);
  // `shared` came with m-a, so `own` is the one upload left.
  EXPECT_EQ(out, "pushed 2, already there 0, failed 0 (archives uploaded 1, already stored 1)\n");
  // Three archives serve 3 + 2 + 2 = 7 manifests.
  EXPECT_EQ(Keys("archives/").size(), 3u);
  EXPECT_EQ(Keys("hosts/m-a/").size(), 3u);
  EXPECT_EQ(Keys("hosts/m-b/").size(), 2u);
  EXPECT_EQ(Keys("hosts/m-c/").size(), 2u);

  // Every manifest names a stored archive and says where the file was.
  vxs3::CS3Client client(settings_);
  std::set<std::string> archives;
  for (const std::string& key : Keys("archives/")) archives.insert(key);
  for (const std::string& key : Keys("hosts/")) {
    std::string body;
    vxs3::S3Response response;
    ASSERT_EQ(client.GetBytes(key, vxs3::kMaxArchiveBytes, &body, &response), S_OK);
    vxfleet::Manifest manifest;
    std::string problem;
    ASSERT_TRUE(vxfleet::ManifestFromJson(body, &manifest, &problem)) << problem;
    EXPECT_EQ(archives.count(manifest.archiveKey), 1u) << key;
    EXPECT_EQ(manifest.fileSize, 40000u);
    EXPECT_NE(manifest.path.find("sample.exe"), std::string::npos) << manifest.path;
  }

  // A second push finds everything there and changes nothing.
  std::vector<std::string> before = Keys("");
  ASSERT_EQ(Push("m-a", &out), 0);
  EXPECT_EQ(out, "pushed 0, already there 3, failed 0 (archives uploaded 0, already stored 0)\n");
  // Compares key names, archives and manifests alike, with the indexes left out by Keys. An object
  // rewritten under its old key would not show here; the counts above cover that.
  EXPECT_EQ(Keys(""), before);
}

// Every push leaves the host's index equal to its manifests, entry for entry.
TEST_F(FleetPush, EveryPushKeepsTheHostsIndexCurrent) {
  vxs3::CS3Client client(settings_);
  // A failed ASSERT in here leaves the lambda, not the test that called it.
  auto indexMatchesManifests = [&](const std::string& host, size_t expected) {
    std::string body, problem;
    vxs3::S3Response response;
    ASSERT_EQ(client.GetBytes(vxfleet::HostIndexKey(host), vxs3::kMaxHostIndexBytes, &body, &response), S_OK);
    ASSERT_TRUE(response.Ok()) << response.Describe();
    vxfleet::HostIndex index;
    ASSERT_TRUE(vxfleet::HostIndexFromJson(body, host, &index, &problem)) << problem;
    // Entry i is compared with key i below, so the index has to keep its entries in the order in
    // which the bucket lists their keys.
    std::vector<std::string> keys = Keys("hosts/" + host + "/");
    ASSERT_EQ(index.manifests.size(), expected);
    ASSERT_EQ(keys.size(), expected);
    for (size_t i = 0; i < keys.size(); ++i) {
      std::string manifest;
      ASSERT_EQ(client.GetBytes(keys[i], vxs3::kMaxManifestBytes, &manifest, &response), S_OK);
      // Compares text, so an entry written out again must give the stored manifest byte for byte.
      EXPECT_EQ(vxfleet::ManifestToJson(index.manifests[i]), manifest) << keys[i];
    }
  };
  On("m-index");
  BackUp(UniqueContent(1000), "T.One");
  BackUp(UniqueContent(1000), "T.Two");
  ASSERT_EQ(Push("m-index"), 0);
  indexMatchesManifests("m-index", 2);
  // The index now exists with two entries, so this push has to extend it instead of creating it.
  BackUp(UniqueContent(1000), "T.Three");
  ASSERT_EQ(Push("m-index"), 0);
  indexMatchesManifests("m-index", 3);
}

// A push stopped after an archive and before its manifest: the next one
// writes the manifest and finds the archive stored.
TEST_F(FleetPush, APushInterruptedBeforeAManifestIsCompletedByTheNext) {
  std::vector<BYTE> content = UniqueContent(30000);
  On("m-cut");
  BackUp(content, "Trojan.Cut");
  // The archive's name is derived from the MD5 and CRC-32 of the content, so computing both here
  // finds the file that the backup left in the quarantine folder.
  vxfleet::CContentDigest digest;
  digest.Update(content.data(), content.size());
  vxfleet::Md5Bytes md5 = digest.FinishMd5();
  std::string name = vxcli::ArchiveName(md5.data(), digest.Crc32());
  vxs3::CS3Client client(settings_);
  vxfleet::StoreOutcome outcome;
  ULONGLONG size = 0;
  std::string error;
  // Storing the archive without a StoreManifest after it leaves the bucket just as the interrupted
  // push would.
  ASSERT_EQ(vxfleet::StoreArchive(client, vxcli::FromUtf8(machines_["m-cut"] + "/VradQuarantine/" + name), name, false,
                                  &outcome, &size, &error),
            S_OK)
      << error;

  std::string out;
  ASSERT_EQ(Push("m-cut", &out), 0);
  // "pushed" counts the backup whose manifest was missing, while the archive counts as already
  // stored. Both numbers are needed to show that the push resumed and did not upload again.
  EXPECT_EQ(out, "pushed 1, already there 0, failed 0 (archives uploaded 0, already stored 1)\n");
  EXPECT_EQ(Keys("hosts/m-cut/").size(), 1u);
}

// The same backup is pushed twice, first to an endpoint where the listing fails, then to the real
// gateway. The first must return 1 and leave no manifest; the second must succeed as if the first
// had not run.
TEST_F(FleetPush, AFailedBackupFailsThePushAndTheOthersGoOn) {
  On("m-fail");
  BackUp(UniqueContent(1000), "T");
  vxfleet::FleetSettings closed = settings_;
  closed.endpoint = "http://127.0.0.1:9";
  std::string out;
  EXPECT_EQ(Push("m-fail", &out, &closed), 1);  // the listing finds no gateway
  // Keys asks the real gateway through settings_, not the closed endpoint.
  EXPECT_EQ(Keys("hosts/m-fail/").size(), 0u);
  ASSERT_EQ(Push("m-fail", &out), 0);
  EXPECT_EQ(out, "pushed 1, already there 0, failed 0 (archives uploaded 1, already stored 0)\n");
}

}  // namespace
