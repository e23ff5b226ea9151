// The hosts' index (hosts/<host id>/index.json) against the real gateway:
// push keeps it equal to the manifests, concurrent writers of one host keep
// each other's entries, and remote list reads one object per host, falling
// back to the manifests when the index is missing or refused.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "archive_upload.h"
#include "fleet_commands.h"
#include "fleet_test_support.h"
#include "host_index.h"

namespace {

using namespace fleettest;

class FleetIndex : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.bucket = NewBucket("index");
    ASSERT_EQ(vxs3::InitializeS3(), S_OK);
  }

  // A manifest as a push writes it (its archive is never read here).
  vxfleet::Manifest Stored(const std::string& host, LONGLONG id, const std::string& threat) {
    vxfleet::Manifest m;
    m.hostId = host;
    m.backupId = id;
    m.path = "C:\\x\\" + std::to_string(id) + ".exe";
    m.threatName = threat;
    m.level = 2;
    m.backupTime = "2026-01-0" + std::to_string(id % 9 + 1) + "T00:00:00Z";
    m.fileSize = 1000 + static_cast<ULONGLONG>(id);
    m.md5 = std::string(32, 'a');
    m.crc32 = "0a0b0c0d";
    m.archiveKey = "archives/" + std::string(39, 'a') + std::to_string(id % 10) + ".zqb";
    m.archiveSize = 300;
    m.pushedAt = "2026-02-01T00:00:00Z";
    vxs3::CS3Client client(settings_);
    vxfleet::StoreOutcome outcome;
    std::string error;
    EXPECT_EQ(vxfleet::StoreManifest(client, m, &outcome, &error), S_OK) << error;
    return m;
  }

  bool Index(const std::string& host, vxfleet::HostIndex* index) {
    vxs3::CS3Client client(settings_);
    std::string body, problem;
    vxs3::S3Response response;
    if (FAILED(client.GetBytes(vxfleet::HostIndexKey(host), vxs3::kMaxHostIndexBytes, &body, &response)) ||
        !response.Ok())
      return false;
    return vxfleet::HostIndexFromJson(body, host, index, &problem);
  }

  void Put(const std::string& key, const std::string& body) {
    vxs3::CS3Client client(settings_);
    vxs3::S3Response response;
    ASSERT_EQ(client.PutBytes(key, body, "application/json", false, &response), S_OK);
    ASSERT_TRUE(response.Ok()) << response.Describe();
  }

  bool Update(const std::string& host, const std::vector<vxfleet::Manifest>& pushed) {
    vxs3::CS3Client client(settings_);
    std::vector<vxs3::S3Object> objects;
    vxs3::S3Response response;
    EXPECT_EQ(client.List("hosts/" + host + "/", &objects, &response), S_OK);
    std::vector<std::string> keys;
    for (const vxs3::S3Object& object : objects) keys.push_back(object.key);
    std::string error;
    bool done = vxfleet::UpdateHostIndex(client, host, keys, pushed, &error);
    EXPECT_TRUE(done) << error;
    return done;
  }

  struct Listed {
    int code = 0;
    std::string out, err;
    unsigned long long requests = 0;
  };
  Listed List(bool json, const std::string& host = std::string()) {
    vxfleet::RemoteListOptions options;
    options.flags.bucket = settings_.bucket;
    options.json = json;
    options.hostId = host;
    Listed listed;
    unsigned long long before = vxs3::RequestsSent();
    listed.out = CapturedOutputAndErrors([&] { listed.code = vxfleet::RunRemoteList(options); }, &listed.err);
    listed.requests = vxs3::RequestsSent() - before;
    return listed;
  }

  vxfleet::FleetSettings settings_ = Gateway();
};

std::vector<LONGLONG> Ids(const vxfleet::HostIndex& index) {
  std::vector<LONGLONG> ids;
  for (const vxfleet::Manifest& m : index.manifests) ids.push_back(m.backupId);
  return ids;
}

// Each update merges what it pushed with what is there, writes only when
// something changed, completes an index that lacks manifests of an older
// push and drops entries whose manifest is gone.
TEST_F(FleetIndex, UpdatesKeepTheIndexEqualToTheManifests) {
  vxfleet::Manifest first = Stored("h1", 1, "T.One");
  ASSERT_TRUE(Update("h1", {first}));
  vxfleet::HostIndex index;
  ASSERT_TRUE(Index("h1", &index));
  EXPECT_EQ(Ids(index), std::vector<LONGLONG>{1});
  EXPECT_EQ(vxfleet::ManifestToJson(index.manifests[0]), vxfleet::ManifestToJson(first));

  // A manifest written without the index (an older push), then a push of
  // another backup: the index takes both.
  Stored("h1", 12, "T.Old");
  ASSERT_TRUE(Update("h1", {Stored("h1", 2, "T.Two")}));
  ASSERT_TRUE(Index("h1", &index));
  EXPECT_EQ(Ids(index), (std::vector<LONGLONG>{1, 12, 2}));  // in the order of their keys

  // Nothing new: no write (the same updated_at).
  std::string before = index.updatedAt;
  Sleep(1100);
  ASSERT_TRUE(Update("h1", {}));
  ASSERT_TRUE(Index("h1", &index));
  EXPECT_EQ(index.updatedAt, before);

  // An entry whose manifest is not in the bucket (expired) is dropped.
  index.manifests.push_back(index.manifests[0]);
  index.manifests.back().backupId = 99;
  Put(vxfleet::HostIndexKey("h1"), vxfleet::HostIndexToJson(index));
  ASSERT_TRUE(Update("h1", {}));
  ASSERT_TRUE(Index("h1", &index));
  EXPECT_EQ(Ids(index), (std::vector<LONGLONG>{1, 12, 2}));
}

// Pushes of one host id at the same time: every write is conditional on the
// index it read, so no entry is lost whatever the order.
TEST_F(FleetIndex, ConcurrentPushesOfOneHostKeepEveryEntry) {
  constexpr int kWriters = 6;
  std::vector<vxfleet::Manifest> manifests;
  for (int i = 0; i < kWriters; ++i) manifests.push_back(Stored("same", 100 + i, "T"));
  std::vector<std::thread> writers;
  std::vector<int> done(kWriters, 0);
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      vxs3::CS3Client client(settings_);
      std::string error;
      // Each writer saw only its own manifest in its listing.
      done[i] = vxfleet::UpdateHostIndex(client, "same", {vxfleet::ManifestKey("same", 100 + i)}, {manifests[i]}, &error);
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (int i = 0; i < kWriters; ++i) EXPECT_EQ(done[i], 1) << i;
  vxfleet::HostIndex index;
  ASSERT_TRUE(Index("same", &index));
  EXPECT_EQ(Ids(index), (std::vector<LONGLONG>{100, 101, 102, 103, 104, 105}));
}

// One LIST of hosts/ and one GET per host, and the same output as reading
// every manifest; a host without an index is read from its manifests.
TEST_F(FleetIndex, ListReadsOneObjectPerHostWithTheManifestsOutput) {
  const std::vector<std::string> hosts = {"a-b", "a", "b", "c"};
  for (const std::string& host : hosts) {
    for (LONGLONG id : {1, 2, 10}) Stored(host, id, "T." + host);
  }
  Listed text = List(false), json = List(true), one = List(true, "b");
  ASSERT_EQ(text.code, 0) << text.err;
  ASSERT_EQ(json.code, 0) << json.err;
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(nlohmann::json::parse(json.out).size(), 12u);
  // Without an index: the LIST of hosts/, per host a GET (404), a LIST and
  // three manifests.
  EXPECT_EQ(json.requests, 1u + 4u * 5u);

  for (const std::string& host : hosts) ASSERT_TRUE(Update(host, {}));
  Listed indexedText = List(false), indexedJson = List(true), indexedOne = List(true, "b");
  EXPECT_EQ(indexedText.out, text.out);
  EXPECT_EQ(indexedJson.out, json.out);
  EXPECT_EQ(indexedOne.out, one.out);
  EXPECT_EQ(indexedJson.requests, 1u + 4u);
  EXPECT_EQ(indexedOne.requests, 1u);
  EXPECT_EQ(indexedJson.err, "");

  // One host loses its index: it alone is read from its manifests.
  vxs3::CS3Client client(settings_);
  vxfleet::HostIndex index;
  ASSERT_TRUE(Index("c", &index));
  Put(vxfleet::HostIndexKey("c"), "{\"host_id\": \"c\", \"updated_at\": \"x\", \"manifests\": \"none\"}");
  Listed mixed = List(true);
  EXPECT_EQ(mixed.code, 0);
  EXPECT_EQ(mixed.out, json.out);
  EXPECT_EQ(mixed.requests, 1u + 4u + 1u + 3u);
  EXPECT_NE(mixed.err.find("warning: hosts/c/index.json refused: no array \"manifests\"; reading the host's manifests"),
            std::string::npos)
      << mixed.err;
}

// An index that is damaged or lies is refused with a warning naming it, and
// the host's manifests are read instead.
TEST_F(FleetIndex, ADamagedOrLyingIndexIsRefusedAndTheManifestsRead) {
  vxfleet::Manifest m = Stored("h", 1, "T");
  Listed truth = List(true);
  ASSERT_EQ(truth.code, 0);
  auto entry = [&](const char* field, nlohmann::json value) {
    nlohmann::json e = nlohmann::json::parse(vxfleet::ManifestToJson(m));
    e[field] = value;
    return nlohmann::json{{"host_id", "h"}, {"updated_at", "2026-02-01T00:00:00Z"}, {"manifests", {e}}}.dump();
  };
  nlohmann::json sound = nlohmann::json::parse(vxfleet::ManifestToJson(m));
  struct Case {
    const char* what;
    std::string body;
    const char* said;
  } cases[] = {
      {"not JSON", "{\"host_id\": ", "not a JSON object"},
      {"another host's", nlohmann::json{{"host_id", "g"}, {"updated_at", "x"}, {"manifests", {sound}}}.dump(),
       "not the host of its key"},
      {"a negative file size", entry("file_size", -1), "\"file_size\" is out of range"},
      {"a level beyond 32 bits", entry("level", 4294967297LL), "\"level\" is out of range"},
      {"an entry of another host", entry("host_id", "g"), "names another host"},
      {"an archive key off the layout", entry("archive_key", "archives/../x"), "archive_key"},
      {"a backup twice", nlohmann::json{{"host_id", "h"}, {"updated_at", "x"}, {"manifests", {sound, sound}}}.dump(),
       "twice"},
      {"no updated_at", nlohmann::json{{"host_id", "h"}, {"manifests", {sound}}}.dump(), "updated_at"},
  };
  for (const Case& c : cases) {
    Put(vxfleet::HostIndexKey("h"), c.body);
    Listed listed = List(true);
    EXPECT_EQ(listed.code, 0) << c.what;
    EXPECT_EQ(listed.out, truth.out) << c.what;
    EXPECT_NE(listed.err.find("warning: hosts/h/index.json refused"), std::string::npos) << c.what << listed.err;
    EXPECT_NE(listed.err.find(c.said), std::string::npos) << c.what << listed.err;
  }
  // The next update replaces the damaged index with a sound one.
  ASSERT_TRUE(Update("h", {}));
  vxfleet::HostIndex index;
  ASSERT_TRUE(Index("h", &index));
  EXPECT_EQ(Ids(index), std::vector<LONGLONG>{1});
}

}  // namespace
