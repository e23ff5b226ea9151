#include "common/settings.h"

#include <thread>
#include <vector>

#include "common/environment.h"

namespace Orvane {

namespace {

std::string ToUtf8(const WString& text) {
  if (text.empty()) return std::string();
  // The explicit length leaves the terminating null out of the count, so the result is exactly as
  // long as its text.
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string ReadSetting(const WString& config, const WCHAR* variable, const WCHAR* key, const char* defaultValue) {
  WString value = EnvironmentValue(variable);
  if (value.empty()) value = SettingsProfileValue(config, key);
  return value.empty() ? std::string(defaultValue) : ToUtf8(value);
}

}  // namespace

WString LocalConfigPath() {
  WCHAR config[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, config, MAX_PATH);
  config[MAX_PATH] = 0;
  PathRemoveFileSpecW(config);
  PathAddBackslashW(config);
  PathAppendW(config, TEXT("qv.local.ini"));
  return WString(config);
}

std::string ArchivePassword(const WString& configPath) {
  return ReadSetting(configPath, TEXT("VXBAK_ARCHIVE_PASSWORD"), TEXT("archive_password"), kDefaultArchivePassword);
}

std::string ConnectionTag(const WString& configPath) {
  return ReadSetting(configPath, TEXT("VXBAK_CONNECTION_TAG"), TEXT("connection_tag"), kDefaultConnectionTag);
}

unsigned DeflateThreads(const WString& configPath) {
  std::string text = ReadSetting(configPath, TEXT("VXBAK_DEFLATE_THREADS"), TEXT("deflate_threads"), "");
  // Nine digits reach 999999999 at most, so the sum below cannot overflow 32 bits.
  if (text.empty() || text.size() > 9) return kDefaultDeflateThreads;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultDeflateThreads;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0) value = std::thread::hardware_concurrency();
  if (value == 0) return kDefaultDeflateThreads;  // the processor count is unknown
  // So "200" gives 64, and "0" on 8 processors gives 8.
  return value < kMaxDeflateThreads ? value : kMaxDeflateThreads;
}

}  // namespace Orvane
