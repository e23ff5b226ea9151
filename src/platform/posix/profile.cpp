// Profile (INI) files read the Windows way: case-insensitive section and key
// names, trimmed names and values, ';' comments, the first match counts.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <vector>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/namespace.h"
#include "platform/posix/text_case.h"
#include "platform/posix/utf.h"

namespace {

// One line of a section; a line without '=' is kept as a key with an empty value.
struct Entry {
  std::u16string key;
  std::u16string value;
};

// Sections stay in file order and repeated names are not merged, so a lookup sees only the entries
// of the first one.
struct Section {
  std::u16string name;
  std::vector<Entry> entries;
};

// '\n' is absent because Parse splits on it; '\r' is included so that CRLF line ends are trimmed
// away.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

std::u16string Trim(const std::u16string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The file's text: UTF-16 (either order) after its BOM, otherwise UTF-8 with
// or without a BOM.
std::u16string Decode(const std::string& bytes) {
  // Goes through unsigned char because a plain char may be signed, and 0xFF would then compare as
  // -1.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    bool little = byte(0) == 0xFF;
    std::u16string text;
    // Starts after the two BOM bytes and drops an odd last byte. Little-endian 41 00 and
    // big-endian 00 41 both give 0x0041, 'A'.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      text.push_back(static_cast<char16_t>(little ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1)));
    }
    return text;
  }
  size_t skip = bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF ? 3 : 0;
  std::u16string text;
  vxplat::Utf8ToUtf16(bytes.data() + skip, bytes.size() - skip, text);
  return text;
}

std::vector<Section> Parse(const std::u16string& text) {
  std::vector<Section> sections;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = Trim(text.substr(start, end - start));
    // Advances before any "continue" below, or a skipped line would be read forever. A last line
    // without '\n' ends the loop here too.
    start = end + 1;
    // A ';' opens a comment only at the start of a line: "a=1 ; x" has the value "1 ; x".
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      size_t close = line.find(u']');
      // Text after ']' is ignored: "[ Main ] x" names "Main". Without a ']' the rest of the line
      // is the name.
      sections.push_back({Trim(line.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1)), {}});
      continue;
    }
    if (sections.empty()) continue;  // keys before the first section belong to none
    // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
    size_t equals = line.find(u'=');
    if (equals == std::u16string::npos) {
      sections.back().entries.push_back({line, u""});
    } else {
      sections.back().entries.push_back({Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))});
    }
  }
  return sections;
}

// A bare file name lives in the Windows folder.
std::u16string ProfilePath(LPCWSTR fileName) {
  std::u16string name(fileName);
  if (name.find_first_of(u"\\/:") != std::u16string::npos) return name;
  WCHAR folder[MAX_PATH];
  // If the Windows folder cannot be had, the bare name is passed on unchanged and left to path
  // resolution.
  if (SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) return name;
  return std::u16string(folder) + u"\\" + name;
}

// The parsed file; nothing (with the last error set) when it cannot be read.
std::optional<std::vector<Section>> Load(LPCWSTR fileName) {
  if (fileName == nullptr) {
    vxplat::Fail(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::string host;
  DWORD error = 0;
  if (!vxplat::ResolvePath(ProfilePath(fileName).c_str(), vxplat::Resolve::Existing, host, error)) {
    vxplat::Fail(error);
    return std::nullopt;
  }
  std::ifstream in(host, std::ios::binary);
  if (!in) {
    // The path has already resolved at this point, so a failure to open is reported as denied
    // access and not as a missing file.
    vxplat::Fail(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  // The extra parentheses keep this from being parsed as a function declaration. The file is read
  // anew on each call; nothing is cached.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Parse(Decode(bytes));
}

// The result points into `sections` and is valid only while that vector lives unchanged; FindEntry
// has the same rule.
const Section* FindSection(const std::vector<Section>& sections, const std::u16string& name) {
  for (const Section& s : sections) {
    if (vxplat::EqualFolded(s.name, name)) return &s;
  }
  return nullptr;
}

const Entry* FindEntry(const Section& section, const std::u16string& key) {
  for (const Entry& e : section.entries) {
    if (vxplat::EqualFolded(e.key, key)) return &e;
  }
  return nullptr;
}

// Nothing is returned for an unreadable file as well as for a missing section or key; a key with
// no value gives an empty string. `section` and `key` must not be null, as Trim builds strings
// from them.
std::optional<std::u16string> ReadValue(LPCWSTR section, LPCWSTR key, LPCWSTR fileName) {
  auto sections = Load(fileName);
  if (!sections) return std::nullopt;
  const Section* s = FindSection(*sections, Trim(section));
  const Entry* e = s != nullptr ? FindEntry(*s, Trim(key)) : nullptr;
  if (e == nullptr) return std::nullopt;
  std::u16string value = e->value;
  // Removes one pair of matching quotes, which lets a value keep outer blanks: "' a '" becomes " a
  // ". The length test keeps a lone quote from counting as both ends.
  if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// A value copied into `buffer`: cut to `size` - 1 units and terminated.
DWORD CopyValue(const std::u16string& value, LPWSTR buffer, DWORD size) {
  // `size` must be at least 1, or `size` - 1 wraps around. "abcdef" with size 4 stores "abc" and
  // returns 3.
  size_t n = std::min<size_t>(value.size(), size - 1);
  std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// A list of names, each terminated, ended by one more terminator; a list that
// does not fit is cut (still doubly terminated) and gives `size` - 2.
DWORD CopyList(const std::vector<std::u16string>& names, LPWSTR buffer, DWORD size) {
  std::u16string list;
  for (const auto& name : names) {
    list += name;
    list.push_back(0);
  }
  // "a" and "bc" make 5 units with their terminators and need 6. With size 5 the cut below stores
  // 'a', 0, 'b', then two terminators, and returns 3.
  if (list.size() + 1 <= size) {
    std::copy(list.begin(), list.end(), buffer);
    buffer[list.size()] = 0;
    return static_cast<DWORD>(list.size());
  }
  // Here `size` is 1, and `size` - 2 would wrap around.
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  std::copy(list.begin(), list.begin() + (size - 2), buffer);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

// Windows' number rule: blanks, an optional '-', then decimal digits or "0x"
// and hexadecimal digits, up to the first other character.
UINT ParseProfileInt(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = i < text.size() && text[i] == u'-';
  if (negative) ++i;
  UINT value = 0;
  if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    for (i += 2; i < text.size(); ++i) {
      char16_t c = text[i];
      // Or-ing in 0x20 folds upper-case letters to lower case: "0x1F" gives 1 * 16 + 15 = 31.
      int digit = c >= u'0' && c <= u'9'                     ? c - u'0'
                  : (c | 0x20) >= u'a' && (c | 0x20) <= u'f' ? (c | 0x20) - u'a' + 10
                                                             : -1;
      if (digit < 0) break;
      value = value * 16 + static_cast<UINT>(digit);
    }
  } else {
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) value = value * 10 + (text[i] - u'0');
  }
  // Negation is modulo 2^32: "-5" gives 4294967291, which is -5 again once cast to INT. Text with
  // no digits gives 0.
  return negative ? 0u - value : value;
}

}  // namespace

extern "C" UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  if (vxplat::ShouldFail(__func__)) return static_cast<UINT>(defaultValue);
  if (section == nullptr || key == nullptr) return static_cast<UINT>(defaultValue);
  try {
    auto value = ReadValue(section, key, fileName);
    // An empty value ("key=") gives the default, whereas text that is not a number gives 0.
    if (!value || value->empty()) return static_cast<UINT>(defaultValue);
    return ParseProfileInt(*value);
  } catch (const std::bad_alloc&) {
    vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
    return static_cast<UINT>(defaultValue);
  }
}

extern "C" DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                                          LPCWSTR fileName) {
  if (vxplat::ShouldFail(__func__)) return 0;
  if (buffer == nullptr || size == 0) return 0;
  // Leaves a terminated empty string for the paths that fail later, such as the out-of-memory one.
  buffer[0] = 0;
  try {
    // A null section lists the section names, whatever `key` is; a null key lists the keys of that
    // section. If the file cannot be read the list is empty and the result is 0.
    if (section == nullptr || key == nullptr) {
      std::vector<std::u16string> names;
      if (auto sections = Load(fileName)) {
        if (section == nullptr) {
          for (const Section& s : *sections) names.push_back(s.name);
        } else if (const Section* s = FindSection(*sections, Trim(section))) {
          for (const Entry& e : s->entries) names.push_back(e.key);
        }
      }
      return CopyList(names, buffer, size);
    }
    if (auto value = ReadValue(section, key, fileName)) return CopyValue(*value, buffer, size);
    // The default loses trailing spaces, but not tabs, and a null default counts as empty.
    std::u16string fallback = defaultValue != nullptr ? defaultValue : u"";
    while (!fallback.empty() && fallback.back() == u' ') fallback.pop_back();
    return CopyValue(fallback, buffer, size);
  } catch (const std::bad_alloc&) {
    vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}
