// Storing archives and manifests in the real gateway: once per content, race-
// safe, checked by the server, and failures that say what went wrong.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "archive_upload.h"
#include "common/unique_handle.h"
#include "fleet_test_support.h"
#include "text.h"
#include "upload_receiver.h"

namespace {

using namespace fleettest;
using vxfleet::StoreOutcome;

// Runs the upload code against a live gateway, using the settings that Gateway() supplies. Tests
// build an archive on disk, store it through the receiver, StoreArchive or the client's own calls,
// then ask the gateway what it now holds. Two results are checked apart: the client's HRESULT says
// whether an answer came back, and the response's status and errorCode say what that answer was,
// so a refusal such as 412 still arrives with S_OK. StoreArchive and StoreManifest fold both into
// one HRESULT, an outcome and an error text.
class FleetUpload : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest leave out the test body, so no test runs without the
  // module.
  void SetUp() override { ASSERT_TRUE(Module().Loaded()); }
  // Reads through a client of its own, so the answer does not depend on the one under test. A
  // refused read comes back as its description in angle brackets, which makes a failed comparison
  // show the server's reason.
  std::string Object(const std::string& key) {
    vxs3::CS3Client client(settings_);
    std::string body;
    vxs3::S3Response response;
    EXPECT_EQ(client.GetBytes(key, vxs3::kMaxArchiveBytes, &body, &response), S_OK);
    return response.Ok() ? body : "<" + response.Describe() + ">";
  }
  // The fixture is built anew for each test; tests that need other settings change a copy.
  vxfleet::FleetSettings settings_ = Gateway();
};

// The braces zero the fields that are not set here. Digest and crc come from the archive as
// written, so they agree with the file at its path.
HandOverInfo InfoOf(const TestArchive& archive) {
  HandOverInfo info{};
  info.size = sizeof(HandOverInfo);
  info.hash_flag = 1;
  for (size_t i = 0; i < 16; ++i) info.md5[i] = archive.md5[i];
  info.crc32 = archive.crc32;
  return info;
}

// What the module does with the receiver in HandOverArchive: one call.
TEST_F(FleetUpload, TheReceiverStoresTheArchiveItIsHandedOnceForAllHosts) {
  std::string folder = NewFolder("receiver");
  TestArchive archive = WriteArchive(folder, UniqueContent(300000));
  HandOverInfo info = InfoOf(archive);
  WString path = vxcli::FromUtf8(archive.path);

  vxs3::CS3Client client(settings_);
  vxfleet::CUploadReceiver first(client, false);
  ASSERT_EQ(first.ReceiveArchive(path.c_str(), 7, &info), S_OK) << first.Error();
  EXPECT_EQ(first.Outcome(), StoreOutcome::Stored);
  EXPECT_EQ(first.ArchiveName(), archive.name);
  std::vector<BYTE> bytes = ReadWholeFile(archive.path);
  // Size and bytes are compared with the file on disk, not with the 300000 bytes of content,
  // because the archive around that content is what gets stored.
  EXPECT_EQ(first.ArchiveSize(), bytes.size());
  EXPECT_EQ(Object("archives/" + archive.name), std::string(bytes.begin(), bytes.end()));

  // Another host with the same content finds it there and sends nothing.
  vxfleet::CUploadReceiver second(client, false);
  ASSERT_EQ(second.ReceiveArchive(path.c_str(), 0, &info), S_OK) << second.Error();
  EXPECT_EQ(second.Outcome(), StoreOutcome::AlreadyThere);
}

TEST_F(FleetUpload, AManifestIsWrittenOnceAndASecondPushChangesNothing) {
  vxfleet::Manifest manifest;
  // The process id gives each running test process a key of its own; a manifest left under the
  // same key would turn the first outcome into AlreadyThere.
  manifest.hostId = "manifest-host-" + std::to_string(GetCurrentProcessId());
  manifest.backupId = 12;
  manifest.threatName = "first";
  // No archive is stored under this key here, and the manifest is accepted all the same.
  manifest.archiveKey = "archives/00112233445566778899aabbccddeeff0a0b0c0d.zqb";
  vxs3::CS3Client client(settings_);
  StoreOutcome outcome;
  std::string error;
  ASSERT_EQ(vxfleet::StoreManifest(client, manifest, &outcome, &error), S_OK) << error;
  EXPECT_EQ(outcome, StoreOutcome::Stored);
  // The key is made from host id and backup id, which stay as they were, so this push meets the
  // first manifest with different content.
  manifest.threatName = "second";
  ASSERT_EQ(vxfleet::StoreManifest(client, manifest, &outcome, &error), S_OK) << error;
  EXPECT_EQ(outcome, StoreOutcome::AlreadyThere);
  vxfleet::Manifest stored;
  std::string problem;
  // If the read failed, Object returns bracketed text that is no JSON, and parsing fails here.
  ASSERT_TRUE(vxfleet::ManifestFromJson(Object(vxfleet::ManifestKey(manifest.hostId, 12)), &stored, &problem))
      << problem;
  EXPECT_EQ(stored.threatName, "first");
}

// Eight writers of one new content at once: the gateway lets one create it.
TEST_F(FleetUpload, EightWritersOfOneContentAtOnceStoreOneObjectAndAllSucceed) {
  std::string folder = NewFolder("race");
  // 2 << 20 is 2 MiB; a larger body keeps the uploads under way longer, so that they are likelier
  // to overlap.
  TestArchive archive = WriteArchive(folder, UniqueContent(2 << 20));
  WString path = vxcli::FromUtf8(archive.path);
  std::atomic<int> stored{0}, there{0}, failed{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // The lambda takes the locals by reference, so the threads must be joined before this scope
    // ends. Path, archive and settings are only read; the counters are atomic because all threads
    // raise them.
    writers.emplace_back([&] {
      vxs3::CS3Client client(settings_);
      StoreOutcome outcome;
      ULONGLONG size = 0;
      std::string error;
      // The outcome has no initial value and is read only after success. Losing the race must
      // count as success too, or failed would not stay 0.
      if (FAILED(vxfleet::StoreArchive(client, path, archive.name, false, &outcome, &size, &error)))
        ++failed;
      else
        ++(outcome == StoreOutcome::Stored ? stored : there);
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failed, 0);
  // One creator and seven that found the object make up the eight writers.
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(there, 7);
  std::vector<BYTE> bytes = ReadWholeFile(archive.path);
  EXPECT_EQ(Object("archives/" + archive.name), std::string(bytes.begin(), bytes.end()));
}

TEST_F(FleetUpload, TheServerRefusesBytesThatDoNotMatchTheirContentMd5) {
  std::string folder = NewFolder("digest");
  TestArchive archive = WriteArchive(folder, UniqueContent(5000));
  // Sharing for reading lets ReadWholeFile open the same file below while this handle is still
  // held.
  Orvane::UniqueHandle file(CreateFileW(vxcli::FromUtf8(archive.path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.Valid());
  vxs3::CS3Client client(settings_);
  vxs3::S3Response response;
  const std::string key = "archives/" + archive.name;
  // A digest of the right length that is not the file's, so the refusal concerns the mismatch and
  // not the form of the header.
  BYTE zero[16] = {};
  ASSERT_EQ(
      client.PutFile(key, file.Get(), ReadWholeFile(archive.path).size(), vxfleet::Base64Of(zero, 16), true, &response),
      S_OK);
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.errorCode, "BadDigest");
  // The refused upload must leave no object behind, or a later store would find one under this
  // archive's name.
  ASSERT_EQ(client.Head(key, &response), S_OK);
  EXPECT_EQ(response.status, 404);
}

TEST_F(FleetUpload, FailuresNameTheirCauseAndNeverTheSecret) {
  std::string folder = NewFolder("faults");
  TestArchive archive = WriteArchive(folder, UniqueContent(1000));
  WString path = vxcli::FromUtf8(archive.path);
  vxfleet::FleetSettings wrongSecret = settings_;
  // Differs from the real secret but shares its first four characters; substr also copes with a
  // shorter one.
  wrongSecret.secretKey = "not-the-secret-" + settings_.secretKey.substr(0, 4);
  vxfleet::FleetSettings noBucket = settings_;
  noBucket.bucket = "no-such-bucket-here";
  vxfleet::FleetSettings noGateway = settings_;
  noGateway.endpoint = "http://127.0.0.1:9";  // discard port: nothing listens
  struct Case {
    const char* what;
    vxfleet::FleetSettings settings;
    const char* expected;
  } cases[] = {
      {"wrong credentials", wrongSecret, "HTTP 403"},
      {"missing bucket", noBucket, "NoSuchBucket"},
      {"stopped gateway", noGateway, "no answer from the endpoint after 3 tries"},
  };
  // Three attempts match the "after 3 tries" expected above, and the short first pause keeps the
  // retries quick.
  vxs3::S3ClientOptions quick;
  quick.attempts = 3;
  quick.firstPauseMs = 10;
  for (const Case& c : cases) {
    vxs3::CS3Client client(c.settings, quick);
    StoreOutcome outcome;
    ULONGLONG size = 0;
    std::string error;
    EXPECT_TRUE(FAILED(vxfleet::StoreArchive(client, path, archive.name, false, &outcome, &size, &error))) << c.what;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    // Looks for the secret this case's client was given, which in the first case is the wrong one.
    EXPECT_EQ(error.find(c.settings.secretKey), std::string::npos) << c.what;
  }
  // A missing bucket's HEAD answers a bare 404; the listing says which.
  vxs3::CS3Client client(noBucket, quick);
  std::vector<vxs3::S3Object> objects;
  vxs3::S3Response response;
  ASSERT_EQ(client.List("hosts/", &objects, &response), S_OK);
  EXPECT_EQ(response.errorCode, "NoSuchBucket");
}

TEST_F(FleetUpload, AListingGoesOnOverManyPages) {
  // A bucket of its own keeps objects of other tests out of the count.
  std::string bucket = NewBucket("pages");
  vxfleet::FleetSettings settings = settings_;
  settings.bucket = bucket;
  vxs3::S3ClientOptions smallPages;
  // Eleven keys at four a page take three pages: 4, 4 and 3. A listing that stopped after the
  // first would return 4.
  smallPages.listPageSize = 4;
  vxs3::CS3Client client(settings, smallPages);
  vxs3::S3Response response;
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(client.PutBytes("hosts/h/" + std::to_string(i) + ".json", "{}", "application/json", true, &response),
              S_OK);
    ASSERT_TRUE(response.Ok()) << response.Describe();
  }
  // Lies outside the listed prefix; counting it would give 12.
  ASSERT_EQ(client.PutBytes("archives/other", "x", "application/octet-stream", true, &response), S_OK);
  std::vector<vxs3::S3Object> objects;
  ASSERT_EQ(client.List("hosts/h/", &objects, &response), S_OK);
  ASSERT_TRUE(response.Ok()) << response.Describe();
  EXPECT_EQ(objects.size(), 11u);
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix.
  for (const vxs3::S3Object& object : objects) EXPECT_EQ(object.key.rfind("hosts/h/", 0), 0u) << object.key;
}

// push --repair replaces a damaged object only while it is the one seen: a
// sound upload by another machine in between is never overwritten.
TEST_F(FleetUpload, AReplacementHoldsOnlyWhileTheObjectIsTheOneSeen) {
  std::string folder = NewFolder("replace");
  TestArchive archive = WriteArchive(folder, UniqueContent(5000));
  const std::string key = "archives/" + archive.name;
  vxs3::CS3Client client(settings_);
  vxs3::S3Response response;
  // Three bytes under the archive's own key stand for a damaged upload. The flag is true for this
  // new key and false below, where the same call overwrites it.
  ASSERT_EQ(client.PutBytes(key, "abc", "application/octet-stream", true, &response), S_OK);
  ASSERT_EQ(client.Head(key, &response), S_OK);
  // The etag must be taken before the next write, since it stands for the object as first seen.
  const std::string planted = response.etag;
  ASSERT_EQ(response.contentLength, 3u);
  // Another machine replaces the object first: the replacement must fail.
  ASSERT_EQ(client.PutBytes(key, "abcd", "application/octet-stream", false, &response), S_OK);
  ASSERT_TRUE(response.Ok()) << response.Describe();
  Orvane::UniqueHandle file(CreateFileW(vxcli::FromUtf8(archive.path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.Valid());
  vxfleet::Md5Bytes md5{};
  ULONGLONG size = 0;
  ASSERT_EQ(vxfleet::DigestFile(file.Get(), &md5, &size), S_OK);
  // Content-MD5 carries the 16 raw digest bytes in Base64, not their hex text.
  const std::string contentMd5 = vxfleet::Base64Of(md5.data(), md5.size());
  // The planted etag is out of date by now, so the server answers 412, precondition failed, and
  // "abcd" stays.
  ASSERT_EQ(client.ReplaceFile(key, file.Get(), size, contentMd5, planted, &response), S_OK);
  EXPECT_EQ(response.status, 412);
  EXPECT_EQ(Object(key), "abcd");

  vxfleet::StoreOutcome outcome;
  ULONGLONG archiveSize = 0;
  std::string error;
  // Without the repair flag, StoreArchive reports the 4-byte object and leaves it; the same call
  // with true replaces it and says Repaired, not Stored.
  EXPECT_EQ(vxfleet::StoreArchive(client, vxcli::FromUtf8(archive.path), archive.name, false, &outcome,
                                  &archiveSize, &error),
            E_FAIL);
  EXPECT_NE(error.find("damaged: 4 bytes"), std::string::npos) << error;
  ASSERT_EQ(vxfleet::StoreArchive(client, vxcli::FromUtf8(archive.path), archive.name, true, &outcome,
                                  &archiveSize, &error),
            S_OK)
      << error;
  EXPECT_EQ(outcome, StoreOutcome::Repaired);
  std::vector<BYTE> bytes = ReadWholeFile(archive.path);
  EXPECT_EQ(Object(key), std::string(bytes.begin(), bytes.end()));
  // Sound now: a second store finds it there.
  ASSERT_EQ(vxfleet::StoreArchive(client, vxcli::FromUtf8(archive.path), archive.name, false, &outcome,
                                  &archiveSize, &error),
            S_OK)
      << error;
  EXPECT_EQ(outcome, StoreOutcome::AlreadyThere);
}

}  // namespace
