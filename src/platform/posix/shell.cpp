// Shell folders. The application-data and profile folders are host folders
// (XDG locations, or a setting for the machine-wide one); the Windows folders
// exist only as names, those of WINDIR and ProgramFiles (which the
// environment derives where they are unset).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#include "platform/fault.h"
#include "platform/posix/environment.h"
#include "platform/posix/errors.h"
#include "platform/posix/namespace.h"

namespace {

// $variable when it holds an absolute path, else the home folder + `belowHome`.
std::string XdgFolder(const char* variable, const char* belowHome) {
  auto value = vxplat::HostVariable(variable);
  if (value && !value->empty() && (*value)[0] == '/') return *value;
  return vxplat::HostHomeFolder() + belowHome;
}

std::optional<std::string> HostFolder(int id) {
  switch (id) {
    case CSIDL_COMMON_APPDATA: {
      auto setting = vxplat::HostVariable("VXBAK_COMMON_APPDATA");
      if (setting && !setting->empty()) return *setting;
      return geteuid() == 0 ? std::string("/var/lib") : XdgFolder("XDG_DATA_HOME", "/.local/share");
    }
    case CSIDL_APPDATA:
      return XdgFolder("XDG_CONFIG_HOME", "/.config");
    case CSIDL_LOCAL_APPDATA:
      return XdgFolder("XDG_DATA_HOME", "/.local/share");
    case CSIDL_PROFILE:
      return vxplat::HostHomeFolder();
    default:
      return std::nullopt;
  }
}

std::u16string WithoutTrailingBackslash(std::u16string path) {
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  if (path.size() == 3 && path.back() == u'\\' && path[1] != u':') path.pop_back();
  return path;
}

// The folder a variable names, else the one its stand-in names, else the
// derived one: a variable set to nothing counts as unset.
std::u16string FolderOfVariable(const char16_t* name, const char16_t* standIn) {
  auto value = vxplat::EnvironmentValue(name);
  if (!value || value->empty()) value = vxplat::EnvironmentValue(standIn);
  if (!value || value->empty()) value = vxplat::DerivedEnvironmentValue(name);
  return WithoutTrailingBackslash(value.value_or(u""));
}

std::u16string WindowsDirectory() { return FolderOfVariable(u"WINDIR", u"SystemRoot"); }

std::optional<std::u16string> WindowsOnlyFolder(int id) {
  switch (id) {
    case CSIDL_WINDOWS:
      return WindowsDirectory();
    case CSIDL_SYSTEM:
      return WindowsDirectory() + u"\\system32";
    case CSIDL_PROGRAM_FILES:
      return FolderOfVariable(u"ProgramFiles", u"ProgramFiles");
    default:
      return std::nullopt;
  }
}

// The host folder as a Windows path, created on request; an HRESULT.
HRESULT ResolveHostFolder(std::string host, bool create, std::u16string& windowsPath) {
  std::error_code ec;
  if (host[0] != '/') host = std::filesystem::absolute(host, ec).string();
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    if (!create) return E_FAIL;
    std::filesystem::create_directories(host, ec);
    if (ec) return HRESULT_FROM_WIN32(vxplat::Win32ErrorFromErrno(ec.value()));
  } else if (!S_ISDIR(st.st_mode)) {
    return E_FAIL;
  }
  windowsPath = vxplat::HostToWindowsPath(host);
  return S_OK;
}

}  // namespace

extern "C" HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  if (vxplat::ShouldFail(__func__)) return HRESULT_FROM_WIN32(GetLastError());
  if (path == nullptr) return E_INVALIDARG;
  path[0] = 0;
  int id = folder & ~CSIDL_FLAG_MASK;
  bool create = (folder & CSIDL_FLAG_CREATE) != 0 && id == CSIDL_COMMON_APPDATA;
  try {
    std::u16string windowsPath;
    if (auto name = WindowsOnlyFolder(id)) {
      windowsPath = *name;
    } else if (auto host = HostFolder(id)) {
      HRESULT hr = ResolveHostFolder(*host, create, windowsPath);
      if (FAILED(hr)) return hr;
    } else {
      return E_INVALIDARG;
    }
    if (windowsPath.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::copy(windowsPath.begin(), windowsPath.end(), path);
    path[windowsPath.size()] = 0;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

extern "C" BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  HRESULT hr = SHGetFolderPathW(owner, folder | (create ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT, path);
  if (hr == S_OK) return TRUE;
  SetLastError(HRESULT_CODE(hr) != 0 && (hr & 0xFFFF0000) == 0x80070000 ? HRESULT_CODE(hr) : ERROR_PATH_NOT_FOUND);
  return FALSE;
}
