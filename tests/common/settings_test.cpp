// The archive password and connection tag settings: environment first, then
// the configuration file, then the built-in default.
#include "common/settings.h"

#include <gtest/gtest.h>

#include "support/temp_drive.h"

namespace Orvane {
namespace {

class SettingsTest : public vxtest::TempDriveTest {};

TEST_F(SettingsTest, EnvironmentThenFileThenDefault) {
  struct Case {
    const char* name;
    const char* environment;  // null: unset
    const char* file;         // null: no file
    const char* password;
    const char* tag;
  } cases[] = {
      {"nothing configured", nullptr, nullptr, kDefaultArchivePassword, kDefaultConnectionTag},
      {"file", nullptr, "[settings]\narchive_password = file-pw\nconnection_tag=\"file-tag\"\n", "file-pw", "file-tag"},
      {"environment wins", "env-value", "[settings]\narchive_password=file-pw\nconnection_tag=file-tag\n", "env-value",
       "env-value"},
      {"empty values count as absent", "", "[settings]\narchive_password=\nconnection_tag=\n", kDefaultArchivePassword,
       kDefaultConnectionTag},
      {"another section", nullptr, "[debug]\narchive_password=x\nconnection_tag=y\n", kDefaultArchivePassword,
       kDefaultConnectionTag},
      {"UTF-8 text", nullptr, "[settings]\narchive_password=p\xC3\xA4sswort\n", "p\xC3\xA4sswort",
       kDefaultConnectionTag},
  };
  const WString config = Win("qv.local.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetVariable("VXBAK_ARCHIVE_PASSWORD", c.environment);
    SetVariable("VXBAK_CONNECTION_TAG", c.environment);
    DeleteFileW(config.c_str());
    if (c.file != nullptr) PutFile(config, c.file);
    EXPECT_EQ(ArchivePassword(config), c.password);
    EXPECT_EQ(ConnectionTag(config), c.tag);
  }
}

TEST_F(SettingsTest, LongValuesAreReadWhole) {
  std::string password(3000, 'k');
  PutFile(Win("qv.local.ini"), "[settings]\narchive_password=" + password + "\n");
  EXPECT_EQ(ArchivePassword(Win("qv.local.ini")), password);
}

TEST_F(SettingsTest, ConfigurationFileLiesBesideTheHostProgram) {
  WString program(MAX_PATH, 0);
  program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  WString expected = program.substr(0, program.rfind('\\') + 1) + TEXT("qv.local.ini");
  EXPECT_EQ(LocalConfigPath(), expected);
}

}  // namespace
}  // namespace Orvane
