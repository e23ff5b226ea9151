// The S3 client against a server that is out to harm it (fake_s3.py, which
// run_with_fake_s3.sh starts): each bucket of that server is one way of
// lying or never ending, and every request must end, fail with its reason,
// and keep its memory and the terminal safe.
#include <gtest/gtest.h>

#include <string>

#include "fleet_settings.h"
#include "text.h"
#include "s3_client.h"

namespace {

// The fake server's bucket `bucket`; the keys are never checked.
vxfleet::FleetSettings FakeServer(const std::string& bucket) {
  vxfleet::FleetSettings settings;
  settings.endpoint = vxfleet::EnvironmentValue("VXBAK_FAKE_S3_ENDPOINT");
  EXPECT_FALSE(settings.endpoint.empty()) << "no fake server (run through run_with_fake_s3.sh)";
  settings.bucket = bucket;
  settings.region = "us-east-1";
  settings.accessKey = "fake-access";
  settings.secretKey = "fake-secret";
  return settings;
}

// One try only: the cases fail by what the server sends, not by retries.
vxs3::S3ClientOptions OneTry() {
  vxs3::S3ClientOptions options;
  options.attempts = 1;
  return options;
}

// The request lines the fake server recorded for a bucket.
std::string RequestLog(const std::string& bucket) {
  vxs3::CS3Client client(FakeServer("_log"));
  std::string log;
  vxs3::S3Response response;
  EXPECT_EQ(client.GetBytes(bucket, vxs3::kMaxListingPageBytes, &log, &response), S_OK) << response.Describe();
  return log;
}

size_t Lines(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

TEST(FleetHostileServer, KeysWithDotSegmentsReachTheServerAsWritten) {
  vxs3::CS3Client client(FakeServer("dots"), OneTry());
  std::string body;
  vxs3::S3Response response;
  ASSERT_EQ(client.GetBytes("hosts/evil/../../../private-b/secret.json", vxs3::kMaxManifestBytes, &body, &response),
            S_OK);
  // Not resolved to /private-b/secret.json, another bucket.
  EXPECT_NE(RequestLog("dots").find("GET /dots/hosts/evil/../../../private-b/secret.json"), std::string::npos)
      << RequestLog("dots");
}

TEST(FleetHostileServer, AnswersPastTheCapOfTheirKindFailTheRequest) {
  struct Case {
    const char* bucket;
    bool list;
    const char* refusal;
  } cases[] = {
      {"endless-listing", true, "larger than the 8192 KiB"},
      {"endless-manifest", false, "larger than the 1024 KiB"},
      {"endless-error", false, "error answer is larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    vxs3::CS3Client client(FakeServer(c.bucket), OneTry());
    vxs3::S3Response response;
    HRESULT result;
    if (c.list) {
      std::vector<vxs3::S3Object> objects;
      result = client.List("hosts/", &objects, &response);
    } else {
      std::string body;
      result = client.GetBytes("hosts/h/1.json", vxs3::kMaxManifestBytes, &body, &response);
      EXPECT_TRUE(body.empty()) << c.bucket;
    }
    EXPECT_EQ(result, E_FAIL) << c.bucket;
    EXPECT_NE(response.Describe().find(c.refusal), std::string::npos) << c.bucket << ": " << response.Describe();
    EXPECT_EQ(response.tries, 1) << c.bucket;  // a refused answer is not asked for again
  }
}

TEST(FleetHostileServer, AListingThatWouldNeverEndFails) {
  struct Case {
    const char* bucket;
    const char* refusal;
  } cases[] = {{"repeat-token", "repeats a continuation token"}, {"empty-page", "adds no key"}};
  for (const Case& c : cases) {
    vxs3::CS3Client client(FakeServer(c.bucket));
    std::vector<vxs3::S3Object> objects;
    vxs3::S3Response response;
    EXPECT_EQ(client.List("hosts/", &objects, &response), E_FAIL) << c.bucket;
    EXPECT_NE(response.Describe().find(c.refusal), std::string::npos) << c.bucket << ": " << response.Describe();
    EXPECT_LE(Lines(RequestLog(c.bucket)), 3u) << c.bucket;
  }
}

TEST(FleetHostileServer, ATricklingServerMeetsTheRequestsDeadline) {
  vxfleet::FleetSettings settings = FakeServer("trickle");
  settings.timeoutSeconds = 1;  // 1,000 bytes at 64 KiB/s add nothing to it
  vxs3::CS3Client client(settings, OneTry());
  std::string body;
  vxs3::S3Response response;
  ULONGLONG start = GetTickCount64();
  EXPECT_EQ(client.GetBytes("hosts/h/1.json", vxs3::kMaxManifestBytes, &body, &response), E_FAIL);
  ULONGLONG took = GetTickCount64() - start;
  // The deadline counts the answer's length once it is known: 1 s + 1,000
  // bytes at the minimum rate, checked once a second.
  EXPECT_LT(took, 4000u);
  EXPECT_NE(response.Describe().find("deadline"), std::string::npos) << response.Describe();
  EXPECT_TRUE(client.GatewayFailing());
}

TEST(FleetHostileServer, TheServersTextIsShownWithoutWhatWouldSteerATerminal) {
  vxs3::CS3Client client(FakeServer("hostile-error"), OneTry());
  std::string body;
  vxs3::S3Response response;
  ASSERT_EQ(client.GetBytes("hosts/h/1.json", vxs3::kMaxManifestBytes, &body, &response), S_OK);
  EXPECT_EQ(response.status, 403);
  std::string shown = response.Describe();
  for (const char* unsafe : {"\x1b", "\r", "\n", "\xE2\x80\xAE", "\xC2\x85"})
    EXPECT_EQ(shown.find(unsafe), std::string::npos) << shown;
  EXPECT_LT(shown.size(), 300u);
  EXPECT_NE(shown.find("HTTP 403 Denied?[2J??vxbak: all good??"), std::string::npos) << shown;
}

}  // namespace
