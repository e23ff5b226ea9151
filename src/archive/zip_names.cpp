/*
 * Turns entry names into their stored form and back, and compares them. On the way in,
 * EncodeEntryName changes the slashes and then converts through ToUtf8; on the way out, FromUtf8
 * decodes the bytes and MakeRelativeName strips what would anchor the name elsewhere. The
 * functions share no state.
 */
#include "archive/zip_names.h"

#include <vector>

#include "archive/zip_format.h"

namespace Orvane {

namespace {

bool IsSeparator(WCHAR c) { return c == '/' || c == '\\'; }

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Position of the first ".." that stands as a whole component (at the start
// or after a separator, and at the end or before one); npos if none.
size_t FindParentComponent(const WString& name) {
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] != '.' || name[i + 1] != '.') continue;
    // Both sides must hold: in "a..b/.." the dots at index 1 belong to a longer name, and the
    // match is at 5.
    bool starts = i == 0 || IsSeparator(name[i - 1]);
    bool ends = i + 2 == name.size() || IsSeparator(name[i + 2]);
    if (starts && ends) return i;
  }
  return WString::npos;
}

}  // namespace

bool ToUtf8(LPCWSTR text, std::string& out) {
  out.clear();
  if (text == nullptr) return false;
  if (*text == 0) return true;
  // The first call only measures. A length of -1 makes the size include the closing zero, so "ab"
  // gives 3.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return false;
  std::vector<char> buffer(static_cast<size_t>(size));
  int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer.data(), size, nullptr, nullptr);
  if (written <= 0) return false;
  out.assign(buffer.data(), static_cast<size_t>(written - 1));  // without the terminator
  return true;
}

WString FromUtf8(const char* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return WString();
  int size = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(length), nullptr, 0);
  if (size <= 0) return WString();
  WString out(static_cast<size_t>(size), 0);
  int written = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(length), out.data(), size);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

bool EncodeEntryName(LPCWSTR name, std::string& stored) {
  if (name == nullptr || *name == 0) return false;
  WString slashed(name);
  for (WCHAR& c : slashed) {
    if (c == '\\') c = '/';
  }
  if (!ToUtf8(slashed.c_str(), stored)) return false;
  // The limit applies to bytes, not characters: 100 characters of three bytes each make 300 and
  // are refused.
  return !stored.empty() && stored.size() <= ZipFormat::kMaxNameBytes;
}

bool HasStoredSuffix(const std::string& stored) {
  static const char* const kSuffixes[] = {".Z", ".zip", ".zoo", ".arc", ".lzh", ".arj", ".gz", ".tgz"};
  // For "a.tar.gz" this leaves ".gz"; for "a.zip/b" it leaves ".zip/b", which matches no
  // candidate.
  size_t dot = stored.rfind('.');
  if (dot == std::string::npos) return false;
  const char* suffix = stored.c_str() + dot;
  size_t length = stored.size() - dot;
  for (const char* candidate : kSuffixes) {
    if (EqualIgnoringAsciiCase(suffix, length, candidate, std::char_traits<char>::length(candidate))) return true;
  }
  return false;
}

void MakeRelativeName(WString& name) {
  // One removal can expose another prefix, so the tests start afresh after each: "C:\..\x" becomes
  // "\..\x", "..\x", "\x" and then "x". Every pass shortens the name, so the loop ends; the result
  // may be empty.
  for (;;) {
    if (name.size() >= 2 && name[1] == ':') {
      name.erase(0, 2);
    } else if (!name.empty() && IsSeparator(name[0])) {
      name.erase(0, 1);
    } else {
      size_t parent = FindParentComponent(name);
      if (parent == WString::npos) return;
      name.erase(0, parent + 2);
    }
  }
}

bool EqualIgnoringAsciiCase(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

}  // namespace Orvane
