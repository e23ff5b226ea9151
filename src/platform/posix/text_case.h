// Case folding for the layer's case-insensitive comparisons (environment
// names, profile keys, shell string helpers): ASCII and Latin-1 letters, which
// covers every name the module compares.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32.h"

namespace vxplat {

inline WCHAR FoldCase(WCHAR c) {
  if (c >= u'A' && c <= u'Z') return static_cast<WCHAR>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<WCHAR>(c + 0x20);
  return c;
}

// Compares at most `count` units of two NUL-terminated texts.
inline int CompareFolded(const WCHAR* a, const WCHAR* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    WCHAR x = FoldCase(a[i]);
    WCHAR y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

inline bool EqualFolded(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && CompareFolded(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace vxplat
