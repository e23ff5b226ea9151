#include "fleet_settings.h"

#include <vector>

#include "common/environment.h"
#include "common/unique_handle.h"
#include "platform/win32.h"
#include "text.h"

namespace vxfleet {

std::string EnvironmentValue(const char* name) {
  return vxcli::ToUtf8(Orvane::EnvironmentValue(vxcli::FromUtf8(name).c_str()));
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
#if defined(_WIN32)
  // Windows keeps the machine's id in the registry, made when the system is
  // set up. It lies in the 64-bit view, which a 32-bit program on 64-bit
  // Windows does not see by default (the flag is ignored on 32-bit Windows).
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Microsoft\\Cryptography"), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    &key) != ERROR_SUCCESS)
    return {};
  WCHAR value[128] = {};
  DWORD type = 0, size = sizeof value - sizeof(WCHAR);
  LONG status = RegQueryValueExW(key, TEXT("MachineGuid"), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return {};
  value[size / sizeof(WCHAR)] = 0;
  return vxcli::ToUtf8(value);
#else
  Orvane::UniqueHandle file(CreateFileW(TEXT("/etc/machine-id"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return {};
  char buffer[256];
  DWORD read = 0;
  if (!ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr)) return {};
  std::string id(buffer, read);
  size_t end = id.find_first_of("\r\n");
  if (end != std::string::npos) id.resize(end);
  return id;
#endif
}

namespace {

// A small text file's bytes (a credentials file, a secret key file); false
// when it cannot be read or is larger than any such file is.
bool ReadSmallFile(const std::string& path, std::string* text) {
  Orvane::UniqueHandle file(CreateFileW(vxcli::FromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr)) return false;
    if (read == 0) break;
    bytes.append(buffer, read);
    if (bytes.size() > (1u << 20)) return false;
  }
  *text = std::move(bytes);
  return true;
}

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// The keys of one [section] of an INI-style credentials file.
bool ReadProfile(const std::string& text, const std::string& profile, std::string* accessKey, std::string* secretKey) {
  bool inSection = false, found = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = Trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? text.size() + 1 : end + 1;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      inSection = Trimmed(line.substr(1, line.size() - 2)) == profile;
      found = found || inSection;
      continue;
    }
    size_t equals = line.find('=');
    if (!inSection || equals == std::string::npos) continue;
    std::string name = Trimmed(line.substr(0, equals));
    std::string value = Trimmed(line.substr(equals + 1));
    if (name == "aws_access_key_id") *accessKey = value;
    if (name == "aws_secret_access_key") *secretKey = value;
  }
  return found;
}

std::string CredentialsFilePath() {
  std::string path = EnvironmentValue("AWS_SHARED_CREDENTIALS_FILE");
  if (!path.empty()) return path;
  std::string home = EnvironmentValue("HOME");
  if (home.empty()) home = EnvironmentValue("USERPROFILE");
  return home.empty() ? std::string() : home + "/.aws/credentials";
}

// The access key and secret key: a profile asked for by --profile, else the
// environment's AWS_ACCESS_KEY_ID, else the profile of AWS_PROFILE (or
// "default") in the shared credentials file; --secret-key-file gives the
// secret key whatever the source. Messages name files and variables, never a
// key.
bool ResolveCredentials(const FleetFlags& flags, FleetSettings* s, std::string* problem) {
  std::string profile = flags.profile;
  if (profile.empty() && EnvironmentValue("AWS_ACCESS_KEY_ID").empty()) profile = EnvironmentValue("AWS_PROFILE");
  if (!profile.empty() || EnvironmentValue("AWS_ACCESS_KEY_ID").empty()) {
    std::string name = profile.empty() ? "default" : profile;
    std::string path = CredentialsFilePath();
    std::string text;
    bool readable = !path.empty() && ReadSmallFile(path, &text);
    if (readable && !ReadProfile(text, name, &s->accessKey, &s->secretKey) && !profile.empty())
      return *problem = "no profile [" + name + "] in the credentials file " + path, false;
    if (!readable && !profile.empty())
      return *problem = "the credentials file " + (path.empty() ? std::string("~/.aws/credentials") : path) +
                        " cannot be read (for the profile " + name + ")",
             false;
  } else {
    s->accessKey = EnvironmentValue("AWS_ACCESS_KEY_ID");
    s->secretKey = EnvironmentValue("AWS_SECRET_ACCESS_KEY");
  }
  if (!flags.secretKeyFile.empty()) {
    std::string text;
    if (!ReadSmallFile(flags.secretKeyFile, &text))
      return *problem = "--secret-key-file: " + flags.secretKeyFile + " cannot be read", false;
    s->secretKey = Trimmed(text.substr(0, text.find('\n')));
    if (s->secretKey.empty()) return *problem = "--secret-key-file: " + flags.secretKeyFile + " holds no key", false;
  }
  if (s->accessKey.empty())
    return *problem =
               "no credentials: set AWS_ACCESS_KEY_ID, or give a profile of the shared credentials file "
               "(--profile, AWS_PROFILE, AWS_SHARED_CREDENTIALS_FILE)",
           false;
  if (s->secretKey.empty())
    return *problem = "no credentials: set AWS_SECRET_ACCESS_KEY or give --secret-key-file FILE", false;
  return true;
}

// A whole positive number from a flag (when given) or a variable; false when
// the variable holds anything else.
bool PositiveSetting(long flag, const char* variable, long fallback, long* value) {
  if (flag > 0) return *value = flag, true;
  std::string text = EnvironmentValue(variable);
  if (text.empty()) return *value = fallback, true;
  if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *value = std::stol(text);
  return *value > 0;
}

// An empty flag counts as absent, so --bucket "" still falls back to the variable.
std::string FlagOrEnvironment(const std::string& flag, const char* variable) {
  return flag.empty() ? EnvironmentValue(variable) : flag;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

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
    if (!IsValidHostId(s.hostId))
      return *problem =
                 "the host id may hold only letters, digits, '.', '_' and '-' (at most 128, not starting with '.')",
             false;
  }

  s.region = EnvironmentValue("AWS_REGION");
  if (s.region.empty()) s.region = "us-east-1";
  if (!ResolveCredentials(flags, &s, problem)) return false;
  s.caFile = FlagOrEnvironment(flags.caFile, "AWS_CA_BUNDLE");
  if (!s.caFile.empty() && GetFileAttributesW(vxcli::FromUtf8(s.caFile).c_str()) == INVALID_FILE_ATTRIBUTES)
    return *problem = "the certificate authority file " + s.caFile + " (--ca-file, AWS_CA_BUNDLE) does not exist",
           false;
  long minRateKiB = 0;
  if (!PositiveSetting(flags.timeoutSeconds, "VXBAK_S3_TIMEOUT", 30, &s.timeoutSeconds))
    return *problem = "VXBAK_S3_TIMEOUT must be a whole number of seconds above 0", false;
  if (!PositiveSetting(flags.minRateKiB, "VXBAK_S3_MIN_RATE", 64, &minRateKiB))
    return *problem = "VXBAK_S3_MIN_RATE must be a whole number of KiB per second above 0", false;
  s.minBytesPerSecond = static_cast<unsigned long long>(minRateKiB) * 1024;
  *settings = std::move(s);
  return true;
}

}  // namespace vxfleet
