// Names of paths: long, short and full forms, the current folder and the
// temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/posix/environment.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_info.h"
#include "platform/posix/guard.h"
#include "platform/posix/namespace_detail.h"
#include "platform/posix/utf.h"

namespace vxplat {

namespace {

// Windows' buffer convention: the length written when the text and its
// terminator fit, else the size needed, terminator included.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// The path as given once it exists: there are no short names to expand or make.
DWORD SamePathIfExists(LPCWSTR path, LPWSTR buffer, DWORD size) {
  if (path == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string given = path;  // the buffers may be one and the same
  std::string hostPath;
  if (!ResolveOrFail(given.c_str(), Resolve::Existing, hostPath)) return FALSE;
  return CopyOut(given, buffer, size);
}

bool FullPath(const std::u16string& path, std::u16string& full, ParsedPath& parsed, DWORD& error) {
  if (!ParseAgainstCurrentFolder(path.c_str(), parsed, error)) return false;
  full = FormatWindowsPath(parsed);
  return true;
}

// TMP, else TEMP, as the environment sets them (names in any case), else
// the folder derived from TMPDIR. Each may be a Windows or a host path.
std::u16string TemporaryFolder() {
  std::u16string value;
  for (const char16_t* name : {u"TMP", u"TEMP"}) {
    if (auto setting = SetEnvironmentValue(name); setting && !setting->empty()) {
      value = *setting;
      break;
    }
  }
  if (value.empty()) value = DerivedEnvironmentValue(u"TEMP").value_or(u"/tmp");
  std::u16string folder;
  bool hostPath = value[0] == u'/' && (value.size() == 1 || value[1] != u'/');
  ParsedPath parsed;
  DWORD ignored = 0;
  if (hostPath || !FullPath(value, folder, parsed, ignored)) folder = HostToWindowsPath(ToUtf8(value));
  if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  return folder;
}

}  // namespace

}  // namespace vxplat

using namespace vxplat;

extern "C" DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD size) {
  if (ShouldFail(__func__)) return 0;
  return Guarded<DWORD>(0, [&] { return SamePathIfExists(shortPath, longPath, size); });
}

extern "C" DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size) {
  if (ShouldFail(__func__)) return 0;
  return Guarded<DWORD>(0, [&] { return SamePathIfExists(longPath, shortPath, size); });
}

extern "C" DWORD GetFullPathNameW(LPCWSTR fileName, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  if (ShouldFail(__func__)) return 0;
  if (fileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return Guarded<DWORD>(0, [&]() -> DWORD {
    std::u16string full;
    ParsedPath parsed;
    DWORD error = 0;
    if (!FullPath(fileName, full, parsed, error)) return Fail(error);
    DWORD result = CopyOut(full, buffer, size);
    if (filePart != nullptr && result == full.size()) {
      bool named = !parsed.components.empty() && !parsed.trailingSeparator;
      *filePart = named ? buffer + (full.size() - parsed.components.back().size()) : nullptr;
    }
    return result;
  });
}

extern "C" DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  if (ShouldFail(__func__)) return 0;
  return Guarded<DWORD>(0, [&]() -> DWORD {
    std::u16string folder;
    DWORD error = 0;
    if (!CurrentWindowsFolder(folder, error)) return Fail(error);
    return CopyOut(folder, buffer, size);
  });
}

extern "C" BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (ShouldFail(__func__)) return FALSE;
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::string hostPath;
    if (!ResolveOrFail(path, Resolve::Existing, hostPath)) return FALSE;
    FileInfo info;
    if (!StatPath(hostPath, true, info)) return FailFromErrno(hostPath);
    if (!info.isDirectory) return Fail(ERROR_DIRECTORY);
    if (chdir(hostPath.c_str()) != 0) return FailFromErrno(hostPath);
    return TRUE;
  });
}

extern "C" DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  if (ShouldFail(__func__)) return 0;
  return Guarded<DWORD>(0, [&] { return CopyOut(TemporaryFolder(), buffer, size); });
}
