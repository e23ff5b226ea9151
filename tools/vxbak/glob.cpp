#include "glob.h"

#include "text.h"

namespace vxcli {

namespace {

WCHAR Fold(WCHAR c) { return c >= 'A' && c <= 'Z' ? static_cast<WCHAR>(c - 'A' + 'a') : c; }

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

// The units of one character at `at`: two for a surrogate pair.
size_t CharacterUnits(const WString& text, size_t at) {
  return IsHighSurrogate(text[at]) && at + 1 < text.size() ? 2 : 1;
}

// Matches the set that starts at pattern[p] == '[' against one character;
// `end` receives the position after the set. A '[' without its ']' is an
// ordinary character.
bool MatchSet(const WString& pattern, size_t p, WCHAR c, size_t& end, bool& isSet) {
  size_t i = p + 1;
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  size_t first = i;
  bool matched = false;
  for (; i < pattern.size() && (pattern[i] != ']' || i == first); ++i) {
    WCHAR low = Fold(pattern[i]);
    WCHAR high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = Fold(pattern[i + 2]);
      i += 2;
    }
    if (Fold(c) >= low && Fold(c) <= high) matched = true;
  }
  if (i >= pattern.size()) {
    isSet = false;
    return false;
  }
  isSet = true;
  end = i + 1;
  return matched != negate;
}

}  // namespace

bool GlobMatches(const std::string& patternText, const std::string& subject) {
  WString pattern = FromUtf8(patternText);
  WString text = FromUtf8(subject);
  // Iterative matching with one point to return to after the last '*'.
  size_t p = 0;
  size_t t = 0;
  size_t starP = WString::npos;
  size_t starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = ++p;
      starT = t;
      continue;
    }
    if (p < pattern.size()) {
      size_t units = CharacterUnits(text, t);
      if (pattern[p] == '?') {
        ++p;
        t += units;
        continue;
      }
      if (pattern[p] == '[') {
        size_t end = 0;
        bool isSet = false;
        bool matched = MatchSet(pattern, p, text[t], end, isSet);
        if (isSet && matched) {
          p = end;
          t += units;
          continue;
        }
        if (!isSet && text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else if (Fold(pattern[p]) == Fold(text[t])) {
        ++p;
        ++t;
        continue;
      }
    }
    if (starP == WString::npos) return false;
    // The last '*' takes one more character.
    starT += CharacterUnits(text, starT);
    t = starT;
    p = starP;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace vxcli
