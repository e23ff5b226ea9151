// The fleet commands' pure parts: archive names, manifests, settings, XML.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "digest.h"
#include "digests.h"
#include "fleet_settings.h"
#include "fleet_test_support.h"
#include "manifest.h"
#include "printable_text.h"
#include "text.h"
#include "time_text.h"
#include "xml_text.h"

namespace {

// Puts the settings' variables back as they were, for the tests that follow.
class CEnvironmentGuard {
 public:
  // Saves values in the order of kNames, so saved_[i] belongs to kNames[i]; the destructor relies
  // on this pairing. A test must create the guard before its first SetEnvironmentVariableW, or the
  // changed value is what gets saved.
  CEnvironmentGuard() {
    for (const char* name : kNames) saved_.push_back(vxfleet::EnvironmentValue(name));
  }
  ~CEnvironmentGuard() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      WString name = vxcli::FromUtf8(kNames[i]);
      WString value = vxcli::FromUtf8(saved_[i]);
      // A null value deletes the variable. An empty saved value is treated as unset, so a variable
      // that was set to the empty string before the test is gone after it.
      SetEnvironmentVariableW(name.c_str(), saved_[i].empty() ? nullptr : value.c_str());
    }
  }

 private:
  // A variable that a test here changes must be in this list, otherwise its value leaks into the
  // tests that run later in the same process.
  static constexpr const char* kNames[] = {
      "VXBAK_S3_ENDPOINT", "VXBAK_S3_BUCKET",  "AWS_ACCESS_KEY_ID",           "AWS_SECRET_ACCESS_KEY",
      "AWS_REGION",        "VXBAK_HOST_ID",    "AWS_SHARED_CREDENTIALS_FILE", "AWS_PROFILE",
      "AWS_CA_BUNDLE",     "VXBAK_S3_TIMEOUT", "VXBAK_S3_MIN_RATE"};
  std::vector<std::string> saved_;
};

// The name is the 16 MD5 bytes as 32 hex digits, then the CRC as 8 digits with the highest byte
// first, then the extension: 0x0a0b0c0d ends up as "0a0b0c0d". The sample bytes all differ, so a
// swapped or dropped byte changes the text.
TEST(FleetArchiveName, ReadsBackTheDigestsItWasMadeOf) {
  vxfleet::Md5Bytes md5 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  std::string name = vxcli::ArchiveName(md5.data(), 0x0a0b0c0d);
  EXPECT_EQ(name, "00112233445566778899aabbccddeeff0a0b0c0d.zqb");
  vxfleet::Md5Bytes back{};
  DWORD crc = 0;
  ASSERT_TRUE(vxfleet::ParseArchiveName(name, &back, &crc));
  EXPECT_EQ(back, md5);
  EXPECT_EQ(crc, 0x0a0b0c0du);
  // Upper-case digits and extension name the same archive.
  ASSERT_TRUE(vxfleet::ParseArchiveName("00112233445566778899AABBCCDDEEFF0A0B0C0D.ZQB", &back, &crc));
  // Formatting what was parsed from the upper-case name gives the lower-case one, so both
  // spellings lead to a single canonical name.
  EXPECT_EQ(vxcli::ArchiveName(back.data(), crc), name);
}

// Besides the empty name, the cases are a missing and a wrong extension, 39 and 41 digits instead
// of 40, a "g" among the digits, and "../" in place of the first three digits. The last two keep
// the right length, so a check of length and extension alone would let them through.
TEST(FleetArchiveName, RefusesWhatIsNoArchiveName) {
  vxfleet::Md5Bytes md5{};
  DWORD crc = 0;
  for (const char* name :
       {"", "00112233445566778899aabbccddeeff0a0b0c0d", "00112233445566778899aabbccddeeff0a0b0c0d.zip",
        "00112233445566778899aabbccddeeff0a0b0c0.zqb", "00112233445566778899aabbccddeeff0a0b0c0dd.zqb",
        "0011223344556677889gaabbccddeeff0a0b0c0d.zqb", "../12233445566778899aabbccddeeff0a0b0c0d.zqb"})
    EXPECT_FALSE(vxfleet::ParseArchiveName(name, &md5, &crc)) << name;
}

// A manifest with values that are easy to damage on the way through JSON. The id is 2^32 + 5, so a
// cut to 32 bits would give 5, and the path has backslashes, quotes and two-byte UTF-8 letters.
// The archive key is built from the same digits as md5 and crc32; keep them in step when changing
// one.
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

// Compares the fields one by one after writing and reading, so a field added to the manifest needs
// its own value in SampleManifest, its own comparison and its key name in the list here.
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
  // The cut runs from the "level" key up to the "backup_time" key. It takes out exactly one member
  // only while ManifestToJson writes these two next to each other in this order.
  noLevel.erase(noLevel.find("\"level\""), noLevel.find("\"backup_time\"") - noLevel.find("\"level\""));
  std::string textId = good;
  // Puts quotes around the ten digits of the id: the value is right but its JSON type is now
  // string, and the reader must not convert it.
  textId.replace(textId.find("4294967301"), 10, "\"4294967301\"");
  vxfleet::Manifest m;
  std::string problem;
  // The texts fail at different depths: no JSON at all, JSON that is not an object, an object with
  // a number where the host's text belongs, a text cut in half, a missing field and a field of the
  // wrong type.
  for (const std::string& text : {std::string(""), std::string("[]"), std::string("{\"host_id\": 1}"),
                                  good.substr(0, good.size() / 2), noLevel, textId})
    EXPECT_FALSE(vxfleet::ManifestFromJson(text, &m, &problem)) << text;
}

// A number outside its field's type would wrap (-1 into 18446744073709551615,
// 4294967297 into 1): refused, as is an archive key not of the layout.
TEST(FleetManifest, RefusesNumbersOutOfTheirRange) {
  std::string good = vxfleet::ManifestToJson(SampleManifest());
  // Replaces one field of a good manifest, so a refusal can be put down to that field. The value
  // is itself parsed as JSON, which is why the string values in the table below carry their own
  // quotes.
  auto with = [&](const std::string& field, const std::string& value) {
    nlohmann::json json = nlohmann::json::parse(good);
    json[field] = nlohmann::json::parse(value);
    return json.dump();
  };
  vxfleet::Manifest m;
  std::string problem;
  // The largest 32-bit signed level must still pass; without this, a reader that refused every
  // changed manifest would satisfy the cases below.
  ASSERT_TRUE(vxfleet::ManifestFromJson(with("level", "2147483647"), &m, &problem)) << problem;
  // The limits are hit closely: -2147483649 is one below the smallest 32-bit signed number and
  // 9223372036854775808 is 2^63, one above the largest 64-bit signed one. The last archive key is
  // a well-formed manifest key, so being a key of the layout is not enough; it has to be an
  // archive's.
  struct Case {
    const char* field;
    const char* value;
  } cases[] = {{"file_size", "-1"},
               {"archive_size", "-5"},
               {"level", "4294967297"},
               {"level", "-2147483649"},
               {"backup_id", "9223372036854775808"},
               {"archive_key", "\"archives/../../x.zqb\""},
               {"archive_key", "\"hosts/h/1.json\""}};
  for (const Case& c : cases) {
    EXPECT_FALSE(vxfleet::ManifestFromJson(with(c.field, c.value), &m, &problem)) << c.field << " " << c.value;
    EXPECT_NE(problem.find(c.field), std::string::npos) << problem;
  }
}

// A manifest key is "hosts/", one host part, a decimal id and ".json". The refused keys have dot
// segments, an empty host or one that starts with a dot, extra levels, or an id that is empty or
// not a number. The id 12345678901234567890 has digits only but is above 2^63 - 1, the same limit
// that backup_id has.
TEST(FleetManifest, KnowsTheKeysOfTheLayout) {
  std::string host;
  EXPECT_TRUE(vxfleet::IsManifestKey("hosts/host-1/42.json", &host));
  EXPECT_EQ(host, "host-1");
  for (const char* key : {"hosts/evil/../../../private-b/secret.json", "hosts/evil/./2.json", "hosts/../1.json",
                          "hosts//1.json", "hosts/h/1.json/x.json", "hosts/h/x.json", "hosts/h/.json", "hosts/h/1",
                          "other/h/1.json", "hosts/.h/1.json", "hosts/h/12345678901234567890.json"})
    EXPECT_FALSE(vxfleet::IsManifestKey(key, &host)) << key;
  EXPECT_TRUE(vxfleet::IsArchiveKey("archives/00112233445566778899aabbccddeeff0a0b0c0d.zqb"));
  // Upper-case digits are refused here although ParseArchiveName accepts them: object keys are
  // case-sensitive in S3, so the upper-case key would be a different object.
  for (const char* key : {"archives/00112233445566778899AABBCCDDEEFF0A0B0C0D.zqb", "archives/../x.zqb",
                          "archives/00112233445566778899aabbccddeeff0a0b0c0d.zip", "archives/x",
                          "archives/00112233445566778899aabbccddeeff0a0b0c0d.zqb/"})
    EXPECT_FALSE(vxfleet::IsArchiveKey(key)) << key;
}

TEST(FleetText, ShowsServerTextWithoutWhatWouldSteerATerminal) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Trojan.Agent \xC3\xA9t\xC3\xA9", "Trojan.Agent \xC3\xA9t\xC3\xA9"},  // letters of any script stay
      {"a\x1b[2Jb\r\nc\x7f", "a?[2Jb??c?"},                                  // C0 and DEL
      {"a\xC2\x85\xC2\x9b" "b", "a??b"},                                     // C1: NEL, CSI
      {"\xE2\x80\xAE" "exe.txt\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "?exe.txt???"},  // bidi overrides, isolates
      {"\xFF\xC3(\xED\xA0\x80\xC0\xAF", "??" "(?????"},  // not UTF-8: stray, cut, surrogate, overlong
  };
  // A valid but unwanted character becomes one "?" however many bytes it has: C2 85 gives one.
  // Bytes that are not UTF-8 give one "?" each, so the surrogate ED A0 80 and the overlong C0 AF
  // give five together.
  for (const Case& c : cases) EXPECT_EQ(vxs3::Printable(c.text), c.shown) << c.text;
  std::string longKey(200000, 'k');
  // The limit counts bytes of the text that is kept, and the suffix comes on top of it with the
  // full length of the original. In the next case a limit of 3 falls between the two bytes of the
  // last letter, so just the 2 bytes "ab" are kept and 4 is reported.
  std::string shown = vxs3::Printable(longKey, 100);
  EXPECT_EQ(shown, std::string(100, 'k') + "...(200000 bytes)");
  // A cut never splits a character.
  EXPECT_EQ(vxs3::Printable("ab\xC3\xA9", 3), "ab...(4 bytes)");
}

TEST(FleetManifest, WritesUtcTimesInIso8601) {
  FILETIME time;
  // 2026-01-31T12:34:56Z in 100 ns units since 1601.
  ULONGLONG ticks = 134143364960000000ull;
  // FILETIME holds the count as two 32-bit halves: the cast keeps the low half, the shift below
  // brings down the high one.
  time.dwLowDateTime = static_cast<DWORD>(ticks);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  EXPECT_EQ(vxcli::UtcIsoText(time), "2026-01-31T12:34:56Z");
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
  // Without this, a credentials file on the machine that runs the tests could supply the key that
  // a case leaves out, and the call would succeed.
  SetEnvironmentVariableW(u"AWS_SHARED_CREDENTIALS_FILE", u"/nonexistent/credentials");
  SetEnvironmentVariableW(u"AWS_PROFILE", nullptr);
  for (const Case& c : cases) {
    // All four are set again on each pass because the pass before removed one of them; then
    // exactly one is missing.
    SetEnvironmentVariableW(u"VXBAK_S3_ENDPOINT", u"http://127.0.0.1:9");
    SetEnvironmentVariableW(u"VXBAK_S3_BUCKET", u"b");
    SetEnvironmentVariableW(u"AWS_ACCESS_KEY_ID", u"a");
    SetEnvironmentVariableW(u"AWS_SECRET_ACCESS_KEY", u"s3cr3t-value");
    SetEnvironmentVariableW(vxcli::FromUtf8(c.variable).c_str(), nullptr);
    vxfleet::FleetSettings settings;
    std::string problem;
    EXPECT_FALSE(vxfleet::ResolveFleetSettings({}, false, &settings, &problem)) << c.variable;
    EXPECT_NE(problem.find(c.named), std::string::npos) << problem;
    // The secret is set in all cases but the last, so this checks that a complaint about another
    // setting does not print it.
    EXPECT_EQ(problem.find("s3cr3t-value"), std::string::npos);
  }
}

// An empty argument stands for a flag that was not given, so that setting falls back to the
// environment.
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
  // Unset so that the default region shows; a value from the machine's own environment would
  // replace the expected "us-east-1".
  SetEnvironmentVariableW(u"AWS_REGION", nullptr);
  SetEnvironmentVariableW(u"VXBAK_HOST_ID", u"env-host");
  vxfleet::FleetSettings settings;
  std::string problem;
  ASSERT_TRUE(vxfleet::ResolveFleetSettings(Flags("https://s3.example:8443/", "from-flag", ""), true, &settings, &problem))
      << problem;
  // The trailing slash of the flag's endpoint is dropped. The bucket comes from its flag, while
  // the empty host flag leaves the host to VXBAK_HOST_ID.
  EXPECT_EQ(settings.endpoint, "https://s3.example:8443");
  EXPECT_EQ(settings.bucket, "from-flag");
  EXPECT_EQ(settings.hostId, "env-host");
  EXPECT_EQ(settings.region, "us-east-1");

  // Each row sets one bad flag and takes the rest from the good environment above, so the
  // complaint can be traced to that flag. A host id becomes one part of a manifest key,
  // hosts/<host>/<id>.json, so a slash in it would add a level. The 129 letters are fine one by
  // one; their number is what is refused.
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
  // Which branch runs depends on the machine. The outcome is derived from MachineId itself, so the
  // test holds on both kinds.
  if (machine.empty()) {
    EXPECT_FALSE(resolved);
    EXPECT_NE(problem.find("--host-id"), std::string::npos) << problem;
  } else {
    ASSERT_TRUE(resolved) << problem;
    EXPECT_EQ(settings.hostId, machine);
  }
}

// The standard places of the keys: the environment, else a profile of the
// shared credentials file; a secret key from a file. No message shows a key.
TEST(FleetSettings, CredentialsComeFromTheStandardPlaces) {
  CEnvironmentGuard guard;
  std::string folder = fleettest::NewFolder("credentials");
  std::string file = folder + "/credentials";
  // The two profiles differ in form on purpose: one has spaces around "=" and LF line ends, the
  // other has no spaces and CRLF. The expected values have neither spaces nor "\r", so the reader
  // must trim both.
  std::string text =
      "[default]\naws_access_key_id = DEFAULTKEY\naws_secret_access_key = default-s3cr3t\n\n"
      "# a comment\n[ci]\r\naws_access_key_id=CIKEY\r\naws_secret_access_key=ci-s3cr3t\r\n";
  fleettest::WriteWholeFile(file, std::vector<BYTE>(text.begin(), text.end()));
  std::string secretFile = folder + "/secret";
  // Just the first line is the key; the expected "file-s3cr3t" has neither the line end nor the
  // second line.
  std::string secret = "file-s3cr3t\nsecond line\n";
  fleettest::WriteWholeFile(secretFile, std::vector<BYTE>(secret.begin(), secret.end()));
  SetEnvironmentVariableW(u"VXBAK_S3_ENDPOINT", u"http://127.0.0.1:9");
  SetEnvironmentVariableW(u"VXBAK_S3_BUCKET", u"b");
  SetEnvironmentVariableW(u"AWS_SHARED_CREDENTIALS_FILE", vxcli::FromUtf8(file).c_str());
  // Read top to bottom, the rows give the order of precedence: --profile, then the keys'
  // variables, then the profile in AWS_PROFILE or [default]. The secret key file replaces the
  // secret alone and leaves the access key as found. When that file or the named profile is
  // missing, the call is refused, even with a usable key in the environment.
  struct Case {
    const char16_t* accessKeyVariable;
    const char16_t* profileVariable;
    std::string profileFlag;
    std::string secretKeyFile;
    const char* accessKey;  // null: refused
    const char* secretKey;  // or what the refusal names
  } cases[] = {
      {u"ENVKEY", nullptr, "", "", "ENVKEY", "env-s3cr3t"},
      {nullptr, nullptr, "", "", "DEFAULTKEY", "default-s3cr3t"},
      {nullptr, u"ci", "", "", "CIKEY", "ci-s3cr3t"},
      {u"ENVKEY", u"ci", "", "", "ENVKEY", "env-s3cr3t"},  // AWS_PROFILE does not beat the keys' variables
      {u"ENVKEY", nullptr, "ci", "", "CIKEY", "ci-s3cr3t"},  // --profile does
      {u"ENVKEY", nullptr, "", secretFile, "ENVKEY", "file-s3cr3t"},
      {nullptr, nullptr, "absent", "", nullptr, "no profile [absent]"},
      {u"ENVKEY", nullptr, "", folder + "/missing", nullptr, "--secret-key-file"},
  };
  for (const Case& c : cases) {
    SetEnvironmentVariableW(u"AWS_ACCESS_KEY_ID", c.accessKeyVariable);
    // The secret is set or removed together with the access key, so the environment holds a full
    // pair or none. Null removes the variable, which also clears what the row before left.
    SetEnvironmentVariableW(u"AWS_SECRET_ACCESS_KEY", c.accessKeyVariable != nullptr ? u"env-s3cr3t" : nullptr);
    SetEnvironmentVariableW(u"AWS_PROFILE", c.profileVariable);
    vxfleet::FleetFlags flags;
    flags.profile = c.profileFlag;
    flags.secretKeyFile = c.secretKeyFile;
    vxfleet::FleetSettings settings;
    std::string problem;
    bool resolved = vxfleet::ResolveFleetSettings(flags, false, &settings, &problem);
    if (c.accessKey == nullptr) {
      EXPECT_FALSE(resolved) << c.secretKey;
      EXPECT_NE(problem.find(c.secretKey), std::string::npos) << problem;
      // Every secret in this test contains "s3cr3t", so this one search covers the environment,
      // both profiles and the file. Keep that part in any secret added here.
      EXPECT_EQ(problem.find("s3cr3t"), std::string::npos) << problem;
      continue;
    }
    ASSERT_TRUE(resolved) << problem;
    EXPECT_EQ(settings.accessKey, c.accessKey);
    EXPECT_EQ(settings.secretKey, c.secretKey);
  }
}

TEST(FleetSettings, TimeoutsAndTheCertificateFileAreChecked) {
  CEnvironmentGuard guard;
  SetEnvironmentVariableW(u"VXBAK_S3_ENDPOINT", u"https://127.0.0.1:9");
  SetEnvironmentVariableW(u"VXBAK_S3_BUCKET", u"b");
  SetEnvironmentVariableW(u"AWS_ACCESS_KEY_ID", u"a");
  SetEnvironmentVariableW(u"AWS_SECRET_ACCESS_KEY", u"s");
  SetEnvironmentVariableW(u"VXBAK_S3_TIMEOUT", u"5");
  // The variable is in KiB per second while the setting is in bytes per second: 8 becomes 8 * 1024
  // = 8192.
  SetEnvironmentVariableW(u"VXBAK_S3_MIN_RATE", u"8");
  vxfleet::FleetSettings settings;
  std::string problem;
  ASSERT_TRUE(vxfleet::ResolveFleetSettings(vxfleet::FleetFlags(), false, &settings, &problem)) << problem;
  EXPECT_EQ(settings.timeoutSeconds, 5);
  EXPECT_EQ(settings.minBytesPerSecond, 8u * 1024);
  vxfleet::FleetFlags flags;
  // VXBAK_S3_TIMEOUT still says 5, so the 7 shows that the flag wins.
  flags.timeoutSeconds = 7;
  ASSERT_TRUE(vxfleet::ResolveFleetSettings(flags, false, &settings, &problem)) << problem;
  EXPECT_EQ(settings.timeoutSeconds, 7);
  // Zero, a negative number and a word are refused with the variable's name; none of them falls
  // back silently to a default.
  for (const char16_t* bad : {u"0", u"-3", u"ten"}) {
    SetEnvironmentVariableW(u"VXBAK_S3_TIMEOUT", bad);
    EXPECT_FALSE(vxfleet::ResolveFleetSettings(vxfleet::FleetFlags(), false, &settings, &problem));
    EXPECT_NE(problem.find("VXBAK_S3_TIMEOUT"), std::string::npos) << problem;
  }
  // The loop leaves "ten" behind, which would be refused before or along with the certificate
  // file; removing it makes the bundle the one thing wrong.
  SetEnvironmentVariableW(u"VXBAK_S3_TIMEOUT", nullptr);
  SetEnvironmentVariableW(u"AWS_CA_BUNDLE", u"/nonexistent/ca.pem");
  EXPECT_FALSE(vxfleet::ResolveFleetSettings(vxfleet::FleetFlags(), false, &settings, &problem));
  EXPECT_NE(problem.find("AWS_CA_BUNDLE"), std::string::npos) << problem;
}

TEST(FleetXml, DecodesTheTextOfS3Answers) {
  // The key mixes a named, a decimal and a hexadecimal reference: &amp; is "&", &#47; is "/" and
  // &#x41; is "A".
  std::string xml =
      "<ListBucketResult><Contents><Key>a&amp;b&#47;c&#x41;</Key><Size>3</Size></Contents>"
      "<Contents><Key>x</Key></Contents><IsTruncated>false</IsTruncated></ListBucketResult>";
  std::vector<std::string> contents = vxs3::TagTexts(xml, "Contents");
  ASSERT_EQ(contents.size(), 2u);
  // The search runs inside the first entry's text, so the key found is that entry's own. Searching
  // the whole answer finds tags at any depth, as for IsTruncated below, and a tag that is absent
  // gives an empty text, not an error.
  EXPECT_EQ(vxs3::FirstTagText(contents[0], "Key"), "a&b/cA");
  EXPECT_EQ(vxs3::FirstTagText(xml, "IsTruncated"), "false");
  EXPECT_EQ(vxs3::FirstTagText(xml, "Missing"), "");
}

}  // namespace
