/*
 * Converts between the host's UTF-8 paths and the wide, backslashed paths used with the Win32
 * calls, and splits and joins the latter. Outside Windows the host's root corresponds to drive Z:,
 * which ModulePath adds and HostPath takes away.
 */
#include "host_path.h"

#include <vector>

#include "text.h"

namespace vxcli {

namespace {

bool IsSeparator(WCHAR c) { return c == '\\' || c == '/'; }

WString FullPath(const WString& path) {
  // With no buffer the call returns the size needed, terminating zero included; the second call
  // returns the length without it.
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return WString();
  std::vector<WCHAR> buffer(size + 1);
  DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  // The current folder may change between the two calls and make the result longer than the
  // buffer.
  if (length == 0 || length >= buffer.size()) return WString();
  return WString(buffer.data(), length);
}

}  // namespace

WString ModulePath(const std::string& hostPath) {
  if (hostPath.empty()) return WString();
  WString path = FromUtf8(hostPath);
#if !defined(_WIN32)
  // An absolute host path lies on drive Z:, whatever drive the current
  // folder is on.
  if (path[0] == '/') path = TEXT("Z:") + path;
  for (WCHAR& c : path) {
    if (c == '/') c = '\\';
  }
#endif
  return FullPath(path);
}

// Outside Windows "\\?\Z:\data\x" becomes "/data/x". A path on another drive has no host form here
// and keeps its backslashes.
std::string HostPath(const WString& modulePath) {
  // The module's canonical form may carry the long-path prefix.
  if (modulePath.rfind(TEXT("\\\\?\\"), 0) == 0 && modulePath.rfind(TEXT("\\\\?\\UNC\\"), 0) != 0)
    return HostPath(modulePath.substr(4));
#if defined(_WIN32)
  return ToUtf8(modulePath);
#else
  bool onDriveZ = modulePath.size() >= 2 && (modulePath[0] == 'Z' || modulePath[0] == 'z') && modulePath[1] == ':';
  if (!onDriveZ) return ToUtf8(modulePath);
  if (modulePath.size() == 2) return "/";
  if (!IsSeparator(modulePath[2])) return ToUtf8(modulePath);  // Z:relative stays as it is
  WString rest = modulePath.substr(2);
  for (WCHAR& c : rest) {
    if (c == '\\') c = '/';
  }
  return ToUtf8(rest);
#endif
}

WString ProgramFolder() {
  std::vector<WCHAR> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return WString();
    // A result equal to the buffer's size means the path was cut, so the buffer grows from 260 to
    // 520 and so on until it fits.
    if (length < buffer.size()) return ParentOf(WString(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

// Exactly one backslash ends up between the parts: "C:\" and "\a" give "C:\a".
WString JoinModulePath(const WString& folder, const WString& name) {
  WString joined = folder;
  while (!joined.empty() && IsSeparator(joined.back())) joined.pop_back();
  joined += '\\';
  size_t start = 0;
  while (start < name.size() && IsSeparator(name[start])) ++start;
  return joined + name.substr(start);
}

WString ParentOf(const WString& modulePath) {
  size_t cut = modulePath.find_last_of(TEXT("\\/"));
  if (cut == WString::npos) return WString();
  // A drive's root keeps its backslash.
  if (cut == 2 && modulePath[1] == ':') return modulePath.substr(0, 3);
  return modulePath.substr(0, cut);
}

WString LastComponentOf(const WString& modulePath) {
  size_t cut = modulePath.find_last_of(TEXT("\\/"));
  // A path that ends in a separator gives an empty name.
  return cut == WString::npos ? modulePath : modulePath.substr(cut + 1);
}

}  // namespace vxcli
