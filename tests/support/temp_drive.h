// A temporary drive for every test: SetUp makes a fresh folder (below the
// system temp folder) whose subfolders c/ and d/ serve as drives C: and D:,
// with the machine's common application-data folder at C:\ProgramData;
// TearDown puts the environment and the current folder back, clears all faults and disk overrides
// and removes the folder. Tests build their paths with Win() and W() rather
// than writing "C:\..." so that they run the same on Windows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/win32.h"

namespace vxtest {

// Hands the file (or the link itself) to another user; false when the test
// program may not (it is not root). POSIX only.
bool GiveToUser(const std::string& hostPath, int uid);

class TempDriveTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host path below the temporary root, e.g. Host("c/a/x.exe").
  std::string Host(const std::string& relative) const;
  // UTF-8 text as a WString.
  static WString W(const char* utf8);
  // The Windows path of a file below c/: Win("a\\x.exe") is C:\a\x.exe
  // (on Windows, which has no per-process drives, the path below the temporary folder).
  WString Win(const char* relativeBelowC) const;

  // Writes `bytes` to the file (creating the folders on the way) and reads a
  // whole file back, both through the platform's file functions; a failure
  // fails the test.
  void PutFile(const WString& winPath, const std::string& bytes);
  std::string GetFile(const WString& winPath);

  // Sets an environment variable for this test only (null: removes it).
  void SetVariable(const char* name, const char* value);

 private:
  std::string root_;
  std::string previousFolder_;
  std::vector<std::pair<WString, std::pair<bool, WString>>> savedVariables_;
};

}  // namespace vxtest
