// A temporary drive whose quarantine folder belongs to the test. On POSIX the
// machine's common application-data folder is the temporary drive's
// C:\ProgramData, so the folder starts out missing and goes with the drive.
// Windows gives every process the system's own folder: under Wine (the
// test prefix) the fixture removes <common app data>\VradQuarantine before
// and after each test; on Windows itself the test skips, so that a real
// machine's quarantine is never touched. Derived fixtures return from their
// SetUp when IsSkipped().
#pragma once

#include <string>

#include "platform/fault.h"
#include "support/temp_drive.h"

namespace vxtest {

class QuarantineTest : public TempDriveTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The quarantine folder as the module names it, and a path inside it.
  WString QuarantineFolder() const;
  WString InQuarantine(const char* relative) const;
  // The host path of a file or folder in the common application-data folder
  // and in the quarantine folder, for std::filesystem.
  std::string HostCommonAppData(const std::string& relative) const;
  std::string HostQuarantine(const std::string& relative = std::string()) const;

  // Who may use the file or folder, comparable between two moments: the
  // permission bits on POSIX, the access control list on Windows.
  static std::string AccessOf(const WString& winPath);
  // Checks that only the owner (on Windows: SYSTEM, the Administrators and
  // the current user) may use it. Under Wine, which answers an ACL of its own
  // making, the check is skipped with the reason and the test goes on.
  static void ExpectOwnerOnly(const WString& winPath);

  // Lets everyone write the folder: on POSIX mode 0777, on Windows an entry
  // granting Everyone full control. False when that could not be done.
  static bool OpenToEveryone(const WString& winPath);
  // Gives the host file or folder (a link itself, not its target) to another
  // user. False where this process may not (it is not root) or cannot
  // (Windows): the caller skips.
  static bool GiveToAnotherUser(const std::string& hostPath);

 private:
  void RemoveQuarantineFolder() const;
  bool owned_ = false;  // the folder is ours to remove
};

// Skips the calling test when the platform has no fault seam (Windows).
#define VXTEST_REQUIRE_FAULTS()                                                                     \
  do {                                                                                              \
    if (!vxplat::FaultsAvailable()) GTEST_SKIP() << "needs the platform's fault seam (POSIX only)"; \
  } while (0)

}  // namespace vxtest
