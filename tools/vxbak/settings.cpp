/*
 * Passes the run's options on through environment variables, and finds the quarantine folder and
 * the archive password. ApplyRunSettings writes to the process environment, so its effect outlasts
 * the call and reaches code that reads the variables later.
 */
#include "settings.h"

#include <thread>
#include <vector>

#include "common/environment.h"
#include "common/settings.h"
#include "common/store_names.h"
#include "host_path.h"
#include "messages.h"
#include "text.h"

namespace vxcli {

namespace {

WString ProfileValue(const WCHAR* key) {
  return Orvane::SettingsProfileValue(JoinModulePath(ProgramFolder(), TEXT("qv.local.ini")), key);
}

// Reports a failure itself, so callers only need to return false.
bool SetVariable(const WCHAR* name, const WString& value) {
  if (SetEnvironmentVariableW(name, value.c_str())) return true;
  ReportError("cannot set " + ToUtf8(name) + " for this run");
  return false;
}

}  // namespace

// Stops at the first failure without undoing earlier steps: the data folder variable stays set
// when the thread count then fails.
bool ApplyRunSettings(const RunSettings& settings) {
  if (!settings.dataDir.empty()) {
#if defined(_WIN32)
    ReportError(
        "--data-dir is available on Linux only; on Windows the quarantine is in the machine's common "
        "application-data folder");
    return false;
#else
    WString folder = ModulePath(settings.dataDir);
    if (folder.empty()) {
      ReportError("--data-dir " + settings.dataDir + ": the path is not valid");
      return false;
    }
    // The variable takes a host path.
    if (!SetVariable(TEXT("VXBAK_COMMON_APPDATA"), FromUtf8(HostPath(folder)))) return false;
#endif
  }
  // Zero and negative counts both mean not given; a non-empty variable already in the environment
  // is then kept.
  if (settings.threads > 0) {
    if (!SetVariable(TEXT("VXBAK_DEFLATE_THREADS"), FromUtf8(std::to_string(settings.threads)))) return false;
  } else if (Orvane::EnvironmentValue(TEXT("VXBAK_DEFLATE_THREADS")).empty()) {
    // A person at a terminal wants the speed: one thread per core.
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown, which becomes one thread.
    if (!SetVariable(TEXT("VXBAK_DEFLATE_THREADS"), FromUtf8(std::to_string(cores > 0 ? cores : 1)))) return false;
  }
  return true;
}

// The flag creates only the common folder; the quarantine folder's name is just joined to its
// path.
WString QuarantineFolder(bool create) {
  WCHAR buffer[MAX_PATH] = {};
  // Created when missing, as the module creates it on first use.
  int folder = CSIDL_COMMON_APPDATA | (create ? CSIDL_FLAG_CREATE : 0);
  if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, buffer))) return WString();
  buffer[MAX_PATH - 1] = 0;
  return JoinModulePath(WString(buffer), Orvane::kQuarantineFolderName);
}

// Passes false so that asking leaves no folder behind. A plain file of that name counts as no
// quarantine.
bool QuarantineExists() {
  WString folder = QuarantineFolder(false);
  if (folder.empty()) return false;
  DWORD attributes = GetFileAttributesW(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// An empty value counts as unset at each step, so a blank environment variable falls through to
// the ini file.
std::string ArchivePassword() {
  WString value = Orvane::EnvironmentValue(TEXT("VXBAK_ARCHIVE_PASSWORD"));
  if (value.empty()) value = ProfileValue(TEXT("archive_password"));
  return value.empty() ? std::string(Orvane::kDefaultArchivePassword) : ToUtf8(value);
}

}  // namespace vxcli
