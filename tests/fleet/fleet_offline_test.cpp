// The fleet commands' pure parts: archive names, manifests, settings, XML.
#include <gtest/gtest.h>

#include "digests.h"
#include "fleet_settings.h"
#include "fleet_text.h"
#include "manifest.h"
#include "xml_text.h"

namespace {

// Puts the settings' variables back as they were, for the tests that follow.
class CEnvironmentGuard {
 public:
  CEnvironmentGuard() {
    for (const char* name : kNames) saved_.push_back(vxfleet::EnvironmentValue(name));
  }
  ~CEnvironmentGuard() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      WString name = vxfleet::Utf8ToWide(kNames[i]);
      WString value = vxfleet::Utf8ToWide(saved_[i]);
      SetEnvironmentVariableW(name.c_str(), saved_[i].empty() ? nullptr : value.c_str());
    }
  }

 private:
  static constexpr const char* kNames[] = {"VXBAK_S3_ENDPOINT",     "VXBAK_S3_BUCKET", "AWS_ACCESS_KEY_ID",
                                           "AWS_SECRET_ACCESS_KEY", "AWS_REGION",      "VXBAK_HOST_ID"};
  std::vector<std::string> saved_;
};

TEST(FleetArchiveName, ReadsBackTheDigestsItWasMadeOf) {
  vxfleet::Md5Bytes md5 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  std::string name = vxfleet::ArchiveNameOf(md5, 0x0a0b0c0d);
  EXPECT_EQ(name, "00112233445566778899aabbccddeeff0a0b0c0d.zqb");
  vxfleet::Md5Bytes back{};
  DWORD crc = 0;
  ASSERT_TRUE(vxfleet::ParseArchiveName(name, &back, &crc));
  EXPECT_EQ(back, md5);
  EXPECT_EQ(crc, 0x0a0b0c0du);
  // Upper-case digits and extension name the same archive.
  ASSERT_TRUE(vxfleet::ParseArchiveName("00112233445566778899AABBCCDDEEFF0A0B0C0D.ZQB", &back, &crc));
  EXPECT_EQ(vxfleet::ArchiveNameOf(back, crc), name);
}

TEST(FleetArchiveName, RefusesWhatIsNoArchiveName) {
  vxfleet::Md5Bytes md5{};
  DWORD crc = 0;
  for (const char* name :
       {"", "00112233445566778899aabbccddeeff0a0b0c0d", "00112233445566778899aabbccddeeff0a0b0c0d.zip",
        "00112233445566778899aabbccddeeff0a0b0c0.zqb", "00112233445566778899aabbccddeeff0a0b0c0dd.zqb",
        "0011223344556677889gaabbccddeeff0a0b0c0d.zqb", "../12233445566778899aabbccddeeff0a0b0c0d.zqb"})
    EXPECT_FALSE(vxfleet::ParseArchiveName(name, &md5, &crc)) << name;
}

vxfleet::Manifest SampleManifest() {
  vxfleet::Manifest m;
  m.hostId = "host-1";
  m.backupId = 4294967301;  // beyond 32 bits
  m.path = "C:\\Users\\Ann\\Downloads\\\"quoted\" \xC3\xA9t\xC3\xA9.exe";
  m.threatName = "Trojan.Agent";
  m.level = 3;
  m.backupTime = "2026-01-31T12:00:00Z";
  m.fileSize = 104857600;
  m.md5 = "00112233445566778899aabbccddeeff";
  m.crc32 = "0a0b0c0d";
  m.archiveKey = "archives/00112233445566778899aabbccddeeff0a0b0c0d.zqb";
  m.archiveSize = 104900000;
  m.pushedAt = "2026-02-01T00:00:00Z";
  return m;
}

TEST(FleetManifest, KeepsEveryFieldThroughJson) {
  vxfleet::Manifest m = SampleManifest();
  std::string json = vxfleet::ManifestToJson(m);
  vxfleet::Manifest back;
  std::string problem;
  ASSERT_TRUE(vxfleet::ManifestFromJson(json, &back, &problem)) << problem << "\n" << json;
  EXPECT_EQ(back.hostId, m.hostId);
  EXPECT_EQ(back.backupId, m.backupId);
  EXPECT_EQ(back.path, m.path);
  EXPECT_EQ(back.threatName, m.threatName);
  EXPECT_EQ(back.level, m.level);
  EXPECT_EQ(back.backupTime, m.backupTime);
  EXPECT_EQ(back.fileSize, m.fileSize);
  EXPECT_EQ(back.md5, m.md5);
  EXPECT_EQ(back.crc32, m.crc32);
  EXPECT_EQ(back.archiveKey, m.archiveKey);
  EXPECT_EQ(back.archiveSize, m.archiveSize);
  EXPECT_EQ(back.pushedAt, m.pushedAt);
  // The key names are the layout other tools read.
  for (const char* key :
       {"\"host_id\"", "\"backup_id\"", "\"path\"", "\"threat_name\"", "\"level\"", "\"backup_time\"", "\"file_size\"",
        "\"md5\"", "\"crc32\"", "\"archive_key\"", "\"archive_size\"", "\"pushed_at\""})
    EXPECT_NE(json.find(key), std::string::npos) << key;
  EXPECT_EQ(vxfleet::ManifestKey("host-1", 42), "hosts/host-1/42.json");
}

TEST(FleetManifest, RefusesTextThatIsNoManifest) {
  std::string good = vxfleet::ManifestToJson(SampleManifest());
  std::string noLevel = good;
  noLevel.erase(noLevel.find("\"level\""), noLevel.find("\"backup_time\"") - noLevel.find("\"level\""));
  std::string textId = good;
  textId.replace(textId.find("4294967301"), 10, "\"4294967301\"");
  vxfleet::Manifest m;
  std::string problem;
  for (const std::string& text : {std::string(""), std::string("[]"), std::string("{\"host_id\": 1}"),
                                  good.substr(0, good.size() / 2), noLevel, textId})
    EXPECT_FALSE(vxfleet::ManifestFromJson(text, &m, &problem)) << text;
}

TEST(FleetManifest, WritesUtcTimesInIso8601) {
  FILETIME time;
  // 2026-01-31T12:34:56Z in 100 ns units since 1601.
  ULONGLONG ticks = 134143364960000000ull;
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  EXPECT_EQ(vxfleet::IsoTime(time), "2026-01-31T12:34:56Z");
}

// Each variable unset in turn: the message names what is missing.
TEST(FleetSettings, AMissingSettingIsNamed) {
  CEnvironmentGuard guard;
  struct Case {
    const char* variable;
    const char* named;
  } cases[] = {{"VXBAK_S3_ENDPOINT", "VXBAK_S3_ENDPOINT"},
               {"VXBAK_S3_BUCKET", "VXBAK_S3_BUCKET"},
               {"AWS_ACCESS_KEY_ID", "AWS_ACCESS_KEY_ID"},
               {"AWS_SECRET_ACCESS_KEY", "AWS_SECRET_ACCESS_KEY"}};
  for (const Case& c : cases) {
    SetEnvironmentVariableW(u"VXBAK_S3_ENDPOINT", u"http://127.0.0.1:9");
    SetEnvironmentVariableW(u"VXBAK_S3_BUCKET", u"b");
    SetEnvironmentVariableW(u"AWS_ACCESS_KEY_ID", u"a");
    SetEnvironmentVariableW(u"AWS_SECRET_ACCESS_KEY", u"s3cr3t-value");
    SetEnvironmentVariableW(vxfleet::Utf8ToWide(c.variable).c_str(), nullptr);
    vxfleet::FleetSettings settings;
    std::string problem;
    EXPECT_FALSE(vxfleet::ResolveFleetSettings({}, false, &settings, &problem)) << c.variable;
    EXPECT_NE(problem.find(c.named), std::string::npos) << problem;
    EXPECT_EQ(problem.find("s3cr3t-value"), std::string::npos);
  }
}

vxfleet::FleetFlags Flags(const std::string& endpoint, const std::string& bucket, const std::string& hostId) {
  vxfleet::FleetFlags flags;
  flags.endpoint = endpoint;
  flags.bucket = bucket;
  flags.hostId = hostId;
  return flags;
}

TEST(FleetSettings, FlagsComeBeforeTheEnvironmentAndAreChecked) {
  CEnvironmentGuard guard;
  SetEnvironmentVariableW(u"VXBAK_S3_ENDPOINT", u"http://127.0.0.1:9");
  SetEnvironmentVariableW(u"VXBAK_S3_BUCKET", u"from-env");
  SetEnvironmentVariableW(u"AWS_ACCESS_KEY_ID", u"a");
  SetEnvironmentVariableW(u"AWS_SECRET_ACCESS_KEY", u"s");
  SetEnvironmentVariableW(u"AWS_REGION", nullptr);
  SetEnvironmentVariableW(u"VXBAK_HOST_ID", u"env-host");
  vxfleet::FleetSettings settings;
  std::string problem;
  ASSERT_TRUE(vxfleet::ResolveFleetSettings(Flags("https://s3.example:8443/", "from-flag", ""), true, &settings, &problem))
      << problem;
  EXPECT_EQ(settings.endpoint, "https://s3.example:8443");
  EXPECT_EQ(settings.bucket, "from-flag");
  EXPECT_EQ(settings.hostId, "env-host");
  EXPECT_EQ(settings.region, "us-east-1");

  struct Case {
    vxfleet::FleetFlags flags;
    const char* complaint;
  } bad[] = {
      {Flags("ftp://h", "", ""), "http"},      {Flags("http://h/prefix", "", ""), "path"},
      {Flags("", "Upper_Case", ""), "bucket"}, {Flags("", "", "../other"), "host id"},
      {Flags("", "", "a/b"), "host id"},       {Flags("", "", std::string(129, 'a')), "host id"},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(vxfleet::ResolveFleetSettings(c.flags, true, &settings, &problem)) << c.complaint;
    EXPECT_NE(problem.find(c.complaint), std::string::npos) << problem;
  }
}

// Without --host-id or VXBAK_HOST_ID the machine's id names the host; a
// machine without one gets a usage error that says what to give.
TEST(FleetSettings, TheMachineIdIsTheDefaultHostId) {
  CEnvironmentGuard guard;
  SetEnvironmentVariableW(u"VXBAK_HOST_ID", nullptr);
  std::string machine = vxfleet::MachineId();
  vxfleet::FleetSettings settings;
  std::string problem;
  bool resolved = vxfleet::ResolveFleetSettings({}, true, &settings, &problem);
  if (machine.empty()) {
    EXPECT_FALSE(resolved);
    EXPECT_NE(problem.find("--host-id"), std::string::npos) << problem;
  } else {
    ASSERT_TRUE(resolved) << problem;
    EXPECT_EQ(settings.hostId, machine);
  }
}

TEST(FleetXml, DecodesTheTextOfS3Answers) {
  std::string xml =
      "<ListBucketResult><Contents><Key>a&amp;b&#47;c&#x41;</Key><Size>3</Size></Contents>"
      "<Contents><Key>x</Key></Contents><IsTruncated>false</IsTruncated></ListBucketResult>";
  std::vector<std::string> contents = vxfleet::TagTexts(xml, "Contents");
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(vxfleet::FirstTagText(contents[0], "Key"), "a&b/cA");
  EXPECT_EQ(vxfleet::FirstTagText(xml, "IsTruncated"), "false");
  EXPECT_EQ(vxfleet::FirstTagText(xml, "Missing"), "");
}

}  // namespace
