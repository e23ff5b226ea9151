// The kernel's and the shell's light-weight string helpers.
#include "platform/posix/text_case.h"

namespace {

size_t Length(LPCWSTR text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Orders by the numeric value of the UTF-16 units, without locale or case: "B" (0x42) sorts before
// "a" (0x61). A terminator ends the comparison early, so a count of SIZE_MAX means whole texts.
int Compare(LPCWSTR a, LPCWSTR b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

// Null sorts before every text, as in the kernel's comparisons.
bool CompareNulls(LPCWSTR a, LPCWSTR b, int& result) {
  if (a != nullptr && b != nullptr) return false;
  result = a == b ? 0 : (a == nullptr ? -1 : 1);
  return true;
}

}  // namespace

extern "C" {

int lstrlenW(LPCWSTR text) { return text == nullptr ? 0 : static_cast<int>(Length(text)); }

// The limit includes the terminator: with 4, "abcdef" is cut to "abc". With zero or less the
// destination is not written, not even terminated.
LPWSTR lstrcpynW(LPWSTR destination, LPCWSTR source, int maxLength) {
  if (destination == nullptr || source == nullptr) return nullptr;
  if (maxLength <= 0) return destination;
  int i = 0;
  for (; i < maxLength - 1 && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
  return destination;
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  int result;
  if (CompareNulls(a, b, result)) return result;
  return Compare(a, b, SIZE_MAX);
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  int result;
  if (CompareNulls(a, b, result)) return result;
  return vxplat::CompareFolded(a, b, SIZE_MAX);
}

int StrCmpNW(LPCWSTR a, LPCWSTR b, int count) {
  int result;
  if (CompareNulls(a, b, result)) return result;
  // A negative count must be caught before the cast, which would turn it into a huge limit. Nulls
  // are settled first, so null against a text gives -1 even for a count of 0.
  return count <= 0 ? 0 : Compare(a, b, static_cast<size_t>(count));
}

int StrCmpNIW(LPCWSTR a, LPCWSTR b, int count) {
  int result;
  if (CompareNulls(a, b, result)) return result;
  return count <= 0 ? 0 : vxplat::CompareFolded(a, b, static_cast<size_t>(count));
}

// The terminator is not searched, so looking for 0 returns null.
LPWSTR StrChrW(LPCWSTR text, WCHAR c) {
  if (text == nullptr) return nullptr;
  for (; *text != 0; ++text) {
    if (*text == c) return const_cast<LPWSTR>(text);
  }
  return nullptr;
}

LPWSTR StrRChrW(LPCWSTR start, LPCWSTR end, WCHAR c) {
  if (start == nullptr) return nullptr;
  LPCWSTR found = nullptr;
  // The end is exclusive, and a terminator before it stops the scan too.
  for (LPCWSTR p = start; *p != 0 && (end == nullptr || p < end); ++p) {
    if (*p == c) found = p;
  }
  return const_cast<LPWSTR>(found);
}

LPWSTR StrStrIW(LPCWSTR text, LPCWSTR search) {
  if (text == nullptr || search == nullptr || *search == 0) return nullptr;
  size_t n = Length(search);
  for (; *text != 0; ++text) {
    // Near the end of the text its terminator differs from the search unit there, so the
    // comparison stops without reading further.
    if (vxplat::CompareFolded(text, search, n) == 0) return const_cast<LPWSTR>(text);
  }
  return nullptr;
}

}  // extern "C"
