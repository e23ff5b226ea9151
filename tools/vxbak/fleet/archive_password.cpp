/*
 * Finds the archive password by trying three sources in turn and returning the first that yields
 * text. Nothing is cached, so each call looks at the environment and the settings file again.
 */
#include "archive_password.h"

#include <vector>

#include "fleet_settings.h"
#include "fleet_text.h"
#include "platform/win32.h"

namespace vxfleet {

namespace {

constexpr char kDefaultArchivePassword[] = "{3F7B2C19-D4E6-4A8B-B5C1-9E0F6D2A7B34}";

// "<folder of the running program>\qv.local.ini"; empty when unknown.
WString LocalConfigPath() {
  std::vector<WCHAR> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A length equal to the buffer size means the path was cut off, so the buffer doubles, from
    // 260 to 520 characters and so on, until the path and its terminator fit.
    if (length < buffer.size()) break;
    buffer.resize(buffer.size() * 2);
  }
  WString path(buffer.data());
  size_t slash = path.find_last_of(u"\\/");
  if (slash == WString::npos) return {};
  // Keeps the slash, so the file name can be appended directly.
  path.resize(slash + 1);
  return path + u"qv.local.ini";
}

}  // namespace

std::string ArchivePassword() {
  std::string value = EnvironmentValue("VXBAK_ARCHIVE_PASSWORD");
  if (!value.empty()) return value;
  WString config = LocalConfigPath();
  if (!config.empty()) {
    std::vector<WCHAR> buffer(1024);
    DWORD length = GetPrivateProfileStringW(TEXT("settings"), TEXT("archive_password"), TEXT(""), buffer.data(),
                                            static_cast<DWORD>(buffer.size()), config.c_str());
    if (length > 0) return WideToUtf8(buffer.data(), length);
  }
  return kDefaultArchivePassword;
}

}  // namespace vxfleet
