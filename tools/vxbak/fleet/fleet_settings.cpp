/*
 * Gathers the settings for the object store, checking endpoint, bucket, host id, region and
 * credentials in that order and stopping at the first problem. The helpers that read the
 * environment and the machine id return an empty string for whatever they cannot read, and the
 * resolver takes empty as absent and moves on to the next source or to an error. The result is
 * built in a local object and moved out at the very end, so the caller's settings stay unchanged
 * on failure.
 */
#include "fleet_settings.h"

#include <vector>

#include "file_handle.h"
#include "fleet_text.h"
#include "platform/win32.h"

namespace vxfleet {

std::string EnvironmentValue(const char* name) {
  WString wideName = Utf8ToWide(name);
  // The first call returns the size with the terminator, the second the length without it. A
  // length that is not below `needed` means the value grew between the calls; it is then treated
  // as unset.
  DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::vector<WCHAR> buffer(needed);
  DWORD length = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), needed);
  if (length == 0 || length >= needed) return {};
  return WideToUtf8(buffer.data(), length);
}

// Compares plain ASCII ranges, so the locale has no influence. Refusing a leading '.' also rules
// out "." and "..".
bool IsValidHostId(const std::string& hostId) {
  if (hostId.empty() || hostId.size() > 128 || hostId[0] == '.') return false;
  for (char c : hostId) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

std::string MachineId() {
  CFileHandle file(CreateFileW(TEXT("/etc/machine-id"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return {};
  char buffer[256];
  DWORD read = 0;
  if (!ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr)) return {};
  std::string id(buffer, read);
  // Cuts at the first line end, so "ab12\n" gives "ab12"; text without one is kept whole.
  size_t end = id.find_first_of("\r\n");
  if (end != std::string::npos) id.resize(end);
  return id;
}

namespace {

// An empty flag counts as absent, so --bucket "" still falls back to the variable.
std::string FlagOrEnvironment(const std::string& flag, const char* variable) {
  return flag.empty() ? EnvironmentValue(variable) : flag;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// The early returns use the comma operator: the message is assigned first, then false is returned.
bool ResolveFleetSettings(const FleetFlags& flags, bool needHostId, FleetSettings* settings, std::string* problem) {
  FleetSettings s;
  s.endpoint = FlagOrEnvironment(flags.endpoint, "VXBAK_S3_ENDPOINT");
  if (s.endpoint.empty()) return *problem = "no endpoint: give --endpoint URL or set VXBAK_S3_ENDPOINT", false;
  while (!s.endpoint.empty() && s.endpoint.back() == '/') s.endpoint.pop_back();
  if (!StartsWith(s.endpoint, "http://") && !StartsWith(s.endpoint, "https://"))
    return *problem = "the endpoint must begin with http:// or https://", false;
  // The bucket and keys follow the endpoint's authority in every request.
  if (s.endpoint.find('/', s.endpoint.find("//") + 2) != std::string::npos ||
      s.endpoint.find_first_of("?#") != std::string::npos)
    return *problem = "the endpoint must be a scheme, host and port only, without a path", false;

  s.bucket = FlagOrEnvironment(flags.bucket, "VXBAK_S3_BUCKET");
  if (s.bucket.empty()) return *problem = "no bucket: give --bucket NAME or set VXBAK_S3_BUCKET", false;
  for (char c : s.bucket) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!allowed) return *problem = "the bucket name may hold only lower-case letters, digits, '.' and '-'", false;
  }

  if (needHostId) {
    s.hostId = FlagOrEnvironment(flags.hostId, "VXBAK_HOST_ID");
    if (s.hostId.empty()) s.hostId = MachineId();
    if (s.hostId.empty())
      return *problem = "no host id: give --host-id ID or set VXBAK_HOST_ID (the machine has no readable id)", false;
    // Runs after the fallback, so an id read from the machine must meet the same rules as one
    // given by hand.
    if (!IsValidHostId(s.hostId))
      return *problem =
                 "the host id may hold only letters, digits, '.', '_' and '-' (at most 128, not starting with '.')",
             false;
  }

  // The region and both keys come from the environment alone; only the region has a default.
  s.region = EnvironmentValue("AWS_REGION");
  if (s.region.empty()) s.region = "us-east-1";
  s.accessKey = EnvironmentValue("AWS_ACCESS_KEY_ID");
  if (s.accessKey.empty()) return *problem = "no credentials: set AWS_ACCESS_KEY_ID", false;
  s.secretKey = EnvironmentValue("AWS_SECRET_ACCESS_KEY");
  if (s.secretKey.empty()) return *problem = "no credentials: set AWS_SECRET_ACCESS_KEY", false;
  *settings = std::move(s);
  return true;
}

}  // namespace vxfleet
