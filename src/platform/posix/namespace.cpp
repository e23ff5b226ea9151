#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/posix/environment.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_info.h"
#include "platform/posix/folder_index.h"
#include "platform/posix/namespace_detail.h"
#include "platform/posix/utf.h"

namespace vxplat {

namespace {

struct DriveMapping {
  char letter;       // upper case
  std::string root;  // absolute, without a trailing slash (except "/")
  bool explicitlyMapped;
};

// Stops at one character, so "/" and "///" both end as "/" and not as an empty string.
std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The drive mappings of VXBAK_DRIVES ("C=/tmp/t/c;D=/srv/d"), read anew on
// every call, followed by Z: = "/" unless Z: is mapped.
std::vector<DriveMapping> DriveMappings() {
  std::vector<DriveMapping> mappings;
  bool zMapped = false;
  if (std::optional<std::string> setting = HostVariable("VXBAK_DRIVES")) {
    std::string text = *setting;
    size_t start = 0;
    // After the last entry, start is text.size() + 1, which ends the loop. An empty setting passes
    // once as an empty entry and is skipped for lack of '='.
    while (start <= text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      std::string entry = text.substr(start, end - start);
      start = end + 1;
      size_t equals = entry.find('=');
      if (equals == std::string::npos || equals == 0) continue;
      std::string name = entry.substr(0, equals);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      if (name.size() == 2 && name[1] == ':') name.pop_back();
      std::string root = entry.substr(equals + 1);
      // The name was trimmed but the root is not: " c: =/x" maps C:, while "C= /x" is skipped
      // because its root starts with a space. A rejected entry leaves the others in force.
      if (name.size() != 1 || root.empty() || root[0] != '/') continue;
      char letter = name[0];
      if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
      if (letter < 'A' || letter > 'Z') continue;
      bool seen = false;
      for (const auto& m : mappings) seen = seen || m.letter == letter;
      if (seen) continue;  // the first mapping of a letter counts
      mappings.push_back(DriveMapping{letter, WithoutTrailingSlashes(root), true});
      zMapped = zMapped || letter == 'Z';
    }
  }
  if (!zMapped) mappings.push_back(DriveMapping{'Z', "/", false});
  return mappings;
}

// The letter must be upper case already, as the stored letters are; root keeps its value when
// nothing matches.
bool DriveRoot(char16_t letter, std::string& root) {
  for (const auto& m : DriveMappings()) {
    if (m.letter == letter) {
      root = m.root;
      return true;
    }
  }
  return false;
}

bool CurrentHostFolder(std::string& folder, int& error) {
  std::vector<char> buffer(PATH_MAX);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      error = errno;
      return false;
    }
    // ERANGE means that the folder's name didn't fit, so the buffer doubles until it does.
    buffer.resize(buffer.size() * 2);
  }
  folder = buffer.data();
  return true;
}

// True when `path` is `root` or lies below it; `rest` is what follows.
bool BelowRoot(const std::string& path, const std::string& root, std::string& rest) {
  // "/" needs its own case: the test below wants a slash after the root and would reject "/x". The
  // path must be absolute, since its first character is dropped.
  if (root == "/") {
    rest = path.substr(1);
    return true;
  }
  if (path.compare(0, root.size(), root) != 0) return false;
  if (path.size() == root.size()) {
    rest.clear();
    return true;
  }
  // The prefix must end at a whole name: /tmp/test is not below /tmp/t, while /tmp/t/a is, with
  // "a" as the rest.
  if (path[root.size()] != '/') return false;
  rest = path.substr(root.size() + 1);
  return true;
}

}  // namespace

std::string JoinHost(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

bool FindNameInFolder(const std::string& hostFolder, const std::string& name, std::string& actual, int& error) {
  struct stat st;
  // lstat doesn't follow links, so a symbolic link with a missing target still counts as an
  // existing name. The folder is searched ignoring case only after ENOENT.
  if (lstat(JoinHost(hostFolder, name).c_str(), &st) == 0) {
    actual = name;
    return true;
  }
  if (errno != ENOENT) {
    error = errno;
    return false;
  }
  return FindIgnoringCase(hostFolder, name, actual, error);
}

bool CurrentWindowsFolder(std::u16string& folder, DWORD& error) {
  std::string host;
  int hostError = 0;
  if (!CurrentHostFolder(host, hostError)) {
    // getcwd gives ENOENT when the current folder has been removed.
    error = hostError == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(hostError);
    return false;
  }
  folder = HostToWindowsPath(host);
  return true;
}

bool ParseAgainstCurrentFolder(const WCHAR* winPath, ParsedPath& parsed, DWORD& error) {
  if (winPath == nullptr) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  return ParseWindowsPath(winPath, CurrentWindowsFolder, parsed, error);
}

namespace {

// The host path that the first `count` names of `parsed` lead to when each
// is taken exactly as written: the drive's root joined with the names in
// UTF-8. False when a name is not one Windows accepts or is not valid UTF-16
// (the lookup name by name then tells where the path fails, and why).
bool ExactHostPath(const ParsedPath& parsed, size_t count, const std::string& root, std::string& hostPath) {
  std::string path = root;
  std::string name;
  for (size_t i = 0; i < count; ++i) {
    const std::u16string& component = parsed.components[i];
    if (!IsValidFileName(component) || !Utf16ToUtf8(component.data(), component.size(), name, true)) return false;
    if (path != "/") path.push_back('/');  // as JoinHost joins
    path += name;
  }
  hostPath = std::move(path);
  return true;
}

// The lookup for a path that exists as written, which is nearly every path:
// one stat of the whole path instead of a look at each name. When the whole
// path can be statted (links followed), the lookup name by name would take
// every name exactly as written (an exact match comes first) and find every
// folder on the way to be one, so it would give this same host path. False
// when any step fails: the caller then looks name by name, which also finds
// names that differ in case and gives the precise error.
bool ResolveExactly(const ParsedPath& parsed, const std::string& root, std::string& hostPath, FileInfo& info) {
  if (parsed.components.empty()) return false;  // the root itself: checked as a folder below
  std::string candidate;
  if (!ExactHostPath(parsed, parsed.components.size(), root, candidate)) return false;
  if (!StatPath(candidate, true, info) || (parsed.trailingSeparator && !info.isDirectory)) return false;
  hostPath = std::move(candidate);
  return true;
}

// The host path of the folder that holds the last name, when every name on
// the way exists as written and the folder is one (links followed); the
// lookup name by name would come to the same folder. Empty otherwise.
std::string ExactFolderOfLast(const ParsedPath& parsed, const std::string& root) {
  if (parsed.components.size() < 2) return std::string();
  std::string path;
  if (!ExactHostPath(parsed, parsed.components.size() - 1, root, path)) return std::string();
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  return path;
}

// The lookup of each name from `first` on, in the folder `current` that the
// names before it lead to.
bool ResolveNameByName(const ParsedPath& parsed, Resolve mode, std::string current, size_t first, std::string& hostPath,
                       DWORD& error) {
  struct stat st;
  const size_t count = parsed.components.size();
  for (size_t i = first; i < count; ++i) {
    const bool last = i + 1 == count;
    std::string name;
    if (!IsValidFileName(parsed.components[i]) ||
        !Utf16ToUtf8(parsed.components[i].data(), parsed.components[i].size(), name, true)) {
      error = ERROR_INVALID_NAME;
      return false;
    }
    std::string actual;
    int lookupError = 0;
    if (!FindNameInFolder(current, name, actual, lookupError)) {
      if (lookupError != ENOENT) {
        error = Win32ErrorFromErrno(lookupError, current);  // ENOENT is handled below
        return false;
      }
      if (!last) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
      }
      if (mode == Resolve::Existing) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
      }
      current = JoinHost(current, name);
      break;
    }
    current = JoinHost(current, actual);
    // Every folder on the way must be one; so must a last name written with
    // a trailing separator.
    if ((!last || parsed.trailingSeparator) && (stat(current.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
      error = last ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND;
      return false;
    }
  }
  hostPath = std::move(current);
  return true;
}

}  // namespace

bool ResolveParsedPath(const ParsedPath& parsed, Resolve mode, std::string& hostPath, DWORD& error) {
  FileInfo ignored;
  return ResolveParsedPath(parsed, mode, hostPath, error, ignored, nullptr);
}

bool ResolveParsedPath(const ParsedPath& parsed, Resolve mode, std::string& hostPath, DWORD& error, FileInfo& info,
                       bool* statted) {
  if (statted != nullptr) *statted = false;
  if (parsed.unc) {
    error = ERROR_BAD_NETPATH;  // there is no server to reach
    return false;
  }
  std::string root;
  if (!DriveRoot(parsed.drive, root)) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (ResolveExactly(parsed, root, hostPath, info)) {
    if (statted != nullptr) *statted = true;
    return true;
  }
  // A name to create, or one that differs in case: only the last is looked up.
  std::string folder = ExactFolderOfLast(parsed, root);
  if (!folder.empty())
    return ResolveNameByName(parsed, mode, std::move(folder), parsed.components.size() - 1, hostPath, error);
  struct stat st;
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  return ResolveNameByName(parsed, mode, std::move(root), 0, hostPath, error);
}

bool ResolvePath(const WCHAR* winPath, Resolve mode, std::string& hostPath, DWORD& error) {
  try {
    ParsedPath parsed;
    if (!ParseAgainstCurrentFolder(winPath, parsed, error)) return false;
    return ResolveParsedPath(parsed, mode, hostPath, error);
  } catch (const std::bad_alloc&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
}

bool ResolveOrFail(const WCHAR* winPath, Resolve mode, std::string& hostPath) {
  DWORD error = 0;
  if (ResolvePath(winPath, mode, hostPath, error)) return true;
  Fail(error);
  return false;
}

std::u16string HostToWindowsPath(const std::string& hostPath) {
  std::string path = hostPath;
  if (path.empty() || path[0] != '/') {
    std::string current;
    int ignored = 0;
    if (CurrentHostFolder(current, ignored)) path = path.empty() ? current : JoinHost(current, path);
  }
  // One slash between names, none at the end.
  std::string clean;
  for (char c : path) {
    if (c == '/' && !clean.empty() && clean.back() == '/') continue;
    clean.push_back(c);
  }
  clean = WithoutTrailingSlashes(clean);
  if (clean.empty()) clean.push_back('/');

  // The longest mapping root that holds the path wins; a root also counts in
  // its resolved form, since the path may come from getcwd or realpath.
  const DriveMapping* best = nullptr;
  size_t bestLength = 0;
  std::string bestRest;
  std::vector<DriveMapping> mappings = DriveMappings();
  for (const auto& mapping : mappings) {
    std::vector<std::string> roots{mapping.root};
    // realpath gives null for a root that doesn't exist, which then counts only as written.
    // Otherwise the string is allocated and must be freed.
    if (char* real = realpath(mapping.root.c_str(), nullptr)) {
      if (mapping.root != real) roots.push_back(real);
      std::free(real);
    }
    for (const auto& root : roots) {
      std::string rest;
      if (!BelowRoot(clean, root, rest)) continue;
      size_t length = root == "/" ? 0 : root.size();
      // Only a longer root replaces the best, so the earlier mapping wins a tie: with "C=/", both
      // C: and the implied Z: have length 0, and /x becomes C:\x.
      if (best == nullptr || length > bestLength) {
        best = &mapping;
        bestLength = length;
        bestRest = rest;
      }
    }
  }
  // With Z: mapped elsewhere a path may lie outside every drive; it is then
  // written below Z: all the same, as the contract says.
  char letter = best != nullptr ? best->letter : 'Z';
  if (best == nullptr) bestRest = clean.substr(1);
  std::u16string result;
  result += static_cast<char16_t>(letter);
  result += u":\\";
  std::u16string rest = FromUtf8(bestRest);
  for (auto& c : rest) {
    if (c == u'/') c = u'\\';
  }
  return result + rest;
}

}  // namespace vxplat
