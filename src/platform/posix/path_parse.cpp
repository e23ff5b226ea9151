/*
 * Turns Windows path text into a root plus resolved components and back again, as string work that
 * touches no file system. ParseWindowsPath picks the root from the first few characters, then
 * leaves the remainder to AppendComponents, either itself or through ParseUnc. A path without a
 * full root borrows one from the current folder through CurrentParsed, which re-enters
 * ParseWindowsPath with a null source. FormatWindowsPath goes the other way, using the flags the
 * parser left behind.
 */
#include "platform/posix/path_parse.h"

namespace vxplat {

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Changes only a to z ('c' 0x63 becomes 'C' 0x43), so the result does not depend on the locale.
char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool StartsWithIgnoringCase(const std::u16string& text, size_t at, const char16_t* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    if (at + i >= text.size() || UpperAscii(text[at + i]) != UpperAscii(prefix[i])) return false;
  }
  return true;
}

// Appends the components of `text` to `components`, resolving "." and "..".
// Returns whether the text ended with a separator.
bool AppendComponents(const std::u16string& text, std::vector<std::u16string>& components) {
  size_t start = 0;
  // "<=" with start = end + 1 lets the last name end the loop without a separator. Doubled or
  // trailing separators only yield empty names, which are dropped.
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::u16string name = text.substr(start, end - start);
    if (name == u"..") {
      // At the root ".." has nothing to remove and is ignored: "a\..\..\b" gives just "b".
      // Components already present, such as those of the current folder, can be removed too.
      if (!components.empty()) components.pop_back();
    } else if (!name.empty() && name != u".") {
      components.push_back(std::move(name));
    }
    start = end + 1;
  }
  return !text.empty() && IsSeparator(text.back());
}

// Splits "server\share\rest" of a UNC path.
void ParseUnc(const std::u16string& text, ParsedPath& parsed) {
  parsed.unc = true;
  size_t serverEnd = 0;
  while (serverEnd < text.size() && !IsSeparator(text[serverEnd])) ++serverEnd;
  parsed.server = text.substr(0, serverEnd);
  if (serverEnd >= text.size()) return;
  size_t shareEnd = serverEnd + 1;
  while (shareEnd < text.size() && !IsSeparator(text[shareEnd])) ++shareEnd;
  parsed.share = text.substr(serverEnd + 1, shareEnd - serverEnd - 1);
  if (shareEnd >= text.size()) return;
  parsed.trailingSeparator = AppendComponents(text.substr(shareEnd + 1), parsed.components);
  // At the share root the flag is set even when the text ended otherwise, as in "\\srv\sh\a\..".
  if (parsed.components.empty()) parsed.trailingSeparator = true;
}

bool CurrentParsed(const CurrentFolderSource& currentFolder, ParsedPath& parsed, DWORD& error) {
  std::u16string folder;
  if (!currentFolder || !currentFolder(folder, error)) {
    if (!currentFolder) error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  // The current folder is absolute, so this does not recurse further.
  if (!ParseWindowsPath(folder, nullptr, parsed, error)) return false;
  parsed.trailingSeparator = false;
  return true;
}

}  // namespace

bool ParseWindowsPath(const std::u16string& path, const CurrentFolderSource& currentFolder, ParsedPath& parsed,
                      DWORD& error) {
  // Clears what the caller passed in, so the branches below need to set only the fields that
  // differ from the defaults.
  parsed = ParsedPath();
  if (path.empty()) {
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  bool hostStyle = path[0] == u'/' && (path.size() == 1 || !IsSeparator(path[1]));

  // "\\?\C:\..." and "\\?\UNC\server\share\..."; "\\.\C:\..." alike.
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == u'?' || path[2] == u'.') &&
      IsSeparator(path[3])) {
    parsed.longPrefix = path[2] == u'?';
    // In "\\?\UNC\srv\sh" the word fills positions 4 to 6 and its separator is at 7, so the server
    // starts at 8.
    if (StartsWithIgnoringCase(path, 4, u"UNC") && path.size() > 7 && IsSeparator(path[7])) {
      ParseUnc(path.substr(8), parsed);
      return true;
    }
    if (path.size() >= 6 && IsLetter(path[4]) && path[5] == u':') {
      parsed.drive = UpperAscii(path[4]);
      parsed.trailingSeparator = AppendComponents(path.substr(6), parsed.components);
      return true;
    }
    error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  // Must follow the prefix test above: "\\?\C:\a" also starts with two separators and would be
  // read as a server named "?".
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    ParseUnc(path.substr(2), parsed);
    return true;
  }

  std::u16string rest;
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == u':') {
    char16_t drive = UpperAscii(path[0]);
    rest = path.substr(2);
    // With the current folder C:\a, "C:x" gives C:\a\x while "D:x" gives D:\x. Failing to get the
    // current folder is no error here, hence the separate error variable.
    if (rest.empty() || !IsSeparator(rest[0])) {
      // "C:x": below the current folder when that is on C:, else below C:'s root.
      ParsedPath current;
      DWORD ignored = 0;
      if (CurrentParsed(currentFolder, current, ignored) && !current.unc && current.drive == drive) {
        parsed = current;
      }
    }
    parsed.drive = drive;
  } else if (IsSeparator(path[0])) {
    rest = path;
    if (hostStyle) {
      parsed.drive = u'Z';
    } else {
      ParsedPath current;
      if (!CurrentParsed(currentFolder, current, error)) return false;
      // Only the root is kept, be it a drive or a server and share: "\x" with the current folder
      // \\srv\sh\a gives \\srv\sh\x.
      current.components.clear();
      parsed = current;
    }
  } else {
    rest = path;
    if (!CurrentParsed(currentFolder, parsed, error)) return false;
  }
  parsed.trailingSeparator = AppendComponents(rest, parsed.components);
  return true;
}

std::u16string FormatWindowsPath(const ParsedPath& parsed) {
  std::u16string text;
  if (parsed.unc) {
    text = parsed.longPrefix ? u"\\\\?\\UNC\\" : u"\\\\";
    text += parsed.server;
    // An empty share still gets its backslash when components follow; otherwise the first
    // component would be read back as the share.
    if (!parsed.share.empty() || !parsed.components.empty()) text += u"\\" + parsed.share;
  } else {
    if (parsed.longPrefix) text = u"\\\\?\\";
    text += parsed.drive;
    text += u":";
  }
  for (const auto& name : parsed.components) text += u"\\" + name;
  // A drive root needs the backslash, since "C:" alone means the current folder on C:. A bare
  // share is written without one.
  if (parsed.components.empty() ? !parsed.unc : parsed.trailingSeparator) text += u"\\";
  return text;
}

bool IsValidFileName(const std::u16string& name) {
  for (char16_t c : name) {
    // Covers 0x00 to 0x1F, including a null inside the name, because the loop runs over the full
    // length.
    if (c < 0x20) return false;
    switch (c) {
      case u'<':
      case u'>':
      case u':':
      case u'"':
      case u'|':
      case u'?':
      case u'*':
        return false;
      default:
        break;
    }
  }
  return true;
}

bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace vxplat
