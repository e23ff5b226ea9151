// TEMPORARY minimal Windows-namespace mapping, so that the system services can
// be built and tested before the real one (namespace.cpp) is merged. Delete
// this file when namespace.cpp lands: drive mappings from VXBAK_DRIVES and Z:
// for "/", exact-case lookups only.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/posix/namespace.h"
#include "platform/posix/utf.h"

namespace vxplat {

namespace {

// "C=/tmp/c;D=/srv/d" -> the host folder of `drive`, or empty.
std::string DriveFolder(char drive) {
  // Clears the bit that marks ASCII lower case: 'c' (0x63) becomes 'C' (0x43).
  drive = static_cast<char>(drive & ~0x20);
  const char* setting = std::getenv("VXBAK_DRIVES");
  std::string text = setting ? setting : "";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    // The first entry for a letter wins, and its folder is returned as written, trailing slashes
    // included.
    if (entry.size() >= 2 && entry[1] == '=' && static_cast<char>(entry[0] & ~0x20) == drive) return entry.substr(2);
    start = end + 1;
  }
  // Reached only when no entry matched, so a mapping of Z: takes precedence over "/".
  return drive == 'Z' ? "/" : "";
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool ResolvePath(const WCHAR* winPath, Resolve mode, std::string& hostPath, DWORD& error) {
  if (winPath == nullptr || winPath[0] == 0) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::string path = ToUtf8(winPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // The "\\?\" prefix has to go before the UNC test, which would otherwise match its two leading
  // slashes.
  if (path.rfind("//?/", 0) == 0) path = path.substr(4);
  if (path.rfind("//", 0) == 0) {
    error = ERROR_BAD_NETPATH;
    return false;
  }
  std::string host;
  if (path.size() >= 2 && path[1] == ':') {
    std::string folder = DriveFolder(path[0]);
    if (folder.empty()) {
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    // C:\a with C=/tmp/c gives /tmp/c//a here; lexically_normal removes the doubled slash at the
    // end.
    host = folder + "/" + path.substr(2);
  } else if (!path.empty() && path[0] == '/') {
    host = path;
  } else {
    std::error_code ec;
    host = (std::filesystem::current_path(ec) / path).string();
  }
  std::filesystem::path p(host);
  if (mode == Resolve::Existing && !Exists(host)) {
    // The parent tells the two errors apart: if it exists, only the last name is missing.
    error = Exists(p.parent_path().string()) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (mode == Resolve::ForCreate && !Exists(p.parent_path().string())) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  // Normalizing works on the text alone and may leave a trailing slash, which is dropped unless
  // the path is "/".
  hostPath = p.lexically_normal().string();
  if (hostPath.size() > 1 && hostPath.back() == '/') hostPath.pop_back();
  return true;
}

std::u16string HostToWindowsPath(const std::string& hostPath) {
  std::string best;
  char bestDrive = 'Z';
  // Z: is left out because bestDrive already starts as the fallback for paths that no folder
  // holds.
  for (char d = 'A'; d <= 'Y'; ++d) {
    std::string folder = DriveFolder(d);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Skips unmapped letters and folders no longer than the best, so the longest match wins and
    // equal ones go to the earlier letter.
    if (folder.empty() || folder.size() <= best.size()) continue;
    if (hostPath == folder || hostPath.rfind(folder + "/", 0) == 0) best = folder, bestDrive = d;
  }
  std::string rest = best.empty() ? hostPath : hostPath.substr(best.size());
  std::string out = std::string(1, bestDrive) + ":";
  if (rest.empty() || rest[0] != '/') out += '\\';
  for (char c : rest) out += c == '/' ? '\\' : c;
  return FromUtf8(out);
}

}  // namespace vxplat
