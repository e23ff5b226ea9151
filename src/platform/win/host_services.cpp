// The folder lock, the held-file test and the browser on Windows.
#include "platform/native.h"

#include <shellapi.h>

#include <vector>

namespace vxplat {

// Windows has no advisory lock on a folder: the files' own sharing tells who
// is at work.
FolderLock::~FolderLock() = default;
bool FolderLock::Share(LPCWSTR) { return true; }
bool FolderLock::TryExclusive(LPCWSTR) { return true; }

bool FileIsHeld(LPCWSTR winPath) {
  HANDLE file = CreateFileW(winPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

bool OpenInBrowser(const std::string& url) {
  int length = MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, nullptr, 0);
  if (length <= 0) return false;
  std::vector<WCHAR> wide(static_cast<size_t>(length));
  MultiByteToWideChar(CP_UTF8, 0, url.c_str(), -1, wide.data(), length);
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.data(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

}  // namespace vxplat
