// The process environment with Windows rules: names match case-insensitively,
// %NAME% references expand, and the Windows variables that POSIX does not set
// (TEMP, TMP, USERPROFILE, WINDIR, SystemRoot, ProgramFiles) are derived.
#include "platform/posix/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/namespace.h"
#include "platform/posix/text_case.h"
#include "platform/posix/utf.h"

extern char** environ;

namespace {

// Guards the host environment against our own concurrent changes; recursive
// because lookups read further variables (HOME, TMPDIR).
std::recursive_mutex g_environmentMutex;

// The name of the host variable that matches `name` case-insensitively,
// preferring an exact match.
std::optional<std::string> FindHostName(const std::u16string& name) {
  std::string exact = vxplat::ToUtf8(name);
  if (std::getenv(exact.c_str()) != nullptr) return exact;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr) continue;
    std::string candidate(*entry, static_cast<size_t>(equals - *entry));
    if (vxplat::EqualFolded(vxplat::FromUtf8(candidate), name)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> vxplat::HostVariable(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(g_environmentMutex);
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string vxplat::HostHomeFolder() {
  if (auto home = HostVariable("HOME"); home && !home->empty()) return *home;
  passwd entry;
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return "/";
}

namespace {

std::u16string WindowsFolder(std::string host) {
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return vxplat::HostToWindowsPath(host);
}

// The value the environment sets for `name`, with the lock held.
std::optional<std::u16string> LookUpSet(const std::u16string& name) {
  if (auto hostName = FindHostName(name)) return vxplat::FromUtf8(std::getenv(hostName->c_str()));
  return std::nullopt;
}

// The Windows variables the environment does not set: the temporary and
// profile folders from the host's own, the Windows and program folders as
// the shell folders name them.
std::optional<std::u16string> DerivedValue(const std::u16string& name) {
  if (vxplat::EqualFolded(name, u"TEMP") || vxplat::EqualFolded(name, u"TMP")) {
    auto tmp = vxplat::HostVariable("TMPDIR");
    return WindowsFolder(tmp && !tmp->empty() && (*tmp)[0] == '/' ? *tmp : "/tmp");
  }
  if (vxplat::EqualFolded(name, u"USERPROFILE")) return WindowsFolder(vxplat::HostHomeFolder());
  const bool windir = vxplat::EqualFolded(name, u"WINDIR");
  if (windir || vxplat::EqualFolded(name, u"SystemRoot")) {
    auto other = LookUpSet(windir ? u"SystemRoot" : u"WINDIR");
    return other && !other->empty() ? *other : std::u16string(u"C:\\windows");
  }
  if (vxplat::EqualFolded(name, u"ProgramFiles")) return std::u16string(u"C:\\Program Files");
  return std::nullopt;
}

// The value of `name`, with the lock held.
std::optional<std::u16string> LookUp(const std::u16string& name) {
  if (auto value = LookUpSet(name)) return value;
  return DerivedValue(name);
}

// Windows expansion: a reference to an unset variable is copied as written
// up to its closing '%', which may open the next reference.
std::u16string Expand(const WCHAR* source) {
  std::u16string out;
  const WCHAR* p = source;
  while (*p != 0) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    const WCHAR* close = p + 1;
    while (*close != 0 && *close != u'%') ++close;
    if (*close == 0) {
      out.append(p);
      break;
    }
    std::u16string name(p + 1, close);
    std::optional<std::u16string> value;
    if (!name.empty()) value = LookUp(name);
    if (value) {
      out += *value;
      p = close + 1;
    } else {
      out.append(p, close);
      p = close;
    }
  }
  return out;
}

}  // namespace

std::optional<std::u16string> vxplat::EnvironmentValue(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> lock(g_environmentMutex);
  return LookUp(name);
}

std::optional<std::u16string> vxplat::SetEnvironmentValue(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> lock(g_environmentMutex);
  return LookUpSet(name);
}

std::optional<std::u16string> vxplat::DerivedEnvironmentValue(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> lock(g_environmentMutex);
  return DerivedValue(name);
}

extern "C" DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (vxplat::ShouldFail(__func__)) return 0;
  if (source == nullptr) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  try {
    std::u16string expanded;
    {
      std::lock_guard<std::recursive_mutex> lock(g_environmentMutex);
      expanded = Expand(source);
    }
    if (expanded.size() >= 0xFFFFFFFFu) return vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
    DWORD needed = static_cast<DWORD>(expanded.size() + 1);
    if (destination == nullptr || size == 0) return needed;
    size_t copied = needed <= size ? expanded.size() : size - 1;
    std::memcpy(destination, expanded.data(), copied * sizeof(WCHAR));
    destination[copied] = 0;
    return needed;
  } catch (const std::bad_alloc&) {
    return vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

extern "C" DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (vxplat::ShouldFail(__func__)) return 0;
  if (name == nullptr || (buffer == nullptr && size > 0)) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  try {
    std::optional<std::u16string> value;
    {
      std::lock_guard<std::recursive_mutex> lock(g_environmentMutex);
      value = LookUp(name);
    }
    if (!value) return vxplat::Fail(ERROR_ENVVAR_NOT_FOUND);
    if (value->size() >= size) return static_cast<DWORD>(value->size() + 1);
    std::memcpy(buffer, value->data(), value->size() * sizeof(WCHAR));
    buffer[value->size()] = 0;
    if (value->empty()) SetLastError(ERROR_SUCCESS);  // 0 is a length here, not a failure
    return static_cast<DWORD>(value->size());
  } catch (const std::bad_alloc&) {
    return vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

extern "C" BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  if (name == nullptr || name[0] == 0) return vxplat::Fail(ERROR_INVALID_PARAMETER);
  for (LPCWSTR p = name; *p != 0; ++p) {
    if (*p == u'=') return vxplat::Fail(ERROR_INVALID_PARAMETER);
  }
  try {
    std::lock_guard<std::recursive_mutex> lock(g_environmentMutex);
    if (value == nullptr) {
      // Every spelling of the name goes.
      while (auto hostName = FindHostName(name)) {
        if (unsetenv(hostName->c_str()) != 0) return vxplat::FailFromErrno();
      }
      return TRUE;
    }
    // An existing variable keeps the spelling of its name.
    std::string hostName = FindHostName(name).value_or(vxplat::ToUtf8(name));
    if (setenv(hostName.c_str(), vxplat::ToUtf8(value).c_str(), 1) != 0) return vxplat::FailFromErrno();
    return TRUE;
  } catch (const std::bad_alloc&) {
    return vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}
