// The shell's light-weight path helpers, on MAX_PATH buffers.
#include <vector>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/namespace.h"

namespace {

// OR-ing 0x20 lowercases an ASCII letter, so "C:" and "c:" both pass (0x43 becomes 0x63). What
// follows the colon is not examined.
bool IsDrivePath(const WString& p) {
  return p.size() >= 2 && p[1] == u':' && ((p[0] | 0x20) >= u'a' && (p[0] | 0x20) <= u'z');
}
bool IsUncPath(const WString& p) { return p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\'; }

// Resolves "." and ".." components below the root (drive, UNC or leading
// backslash). A relative path that starts by leaving its folder keeps only a
// leading backslash, as the shell does.
WString ResolveDots(const WString& in) {
  size_t rootLength = 0;
  if (IsUncPath(in)) {
    rootLength = 2;
  } else if (IsDrivePath(in)) {
    // "C:\a" has a three-character root, but "C:a" only two, so no backslash appears after the
    // colon of a drive-relative path.
    rootLength = in.size() >= 3 && in[2] == u'\\' ? 3 : 2;
  } else if (!in.empty() && in[0] == u'\\') {
    rootLength = 1;
  }
  std::vector<WString> parts;
  bool droppedLead = false;
  size_t start = rootLength;
  // The bound is inclusive so that a trailing backslash yields one last empty part: "C:\a\" splits
  // into "a" and "" and joins back unchanged.
  while (start <= in.size()) {
    size_t end = in.find(u'\\', start);
    if (end == WString::npos) end = in.size();
    WString part = in.substr(start, end - start);
    if (part == u".") {
      if (parts.empty() && rootLength == 0) droppedLead = true;
    } else if (part == u"..") {
      // Below a root a surplus ".." is dropped: "C:\a\..\..\b" pops "a", ignores the second ".."
      // and gives "C:\b".
      if (!parts.empty()) {
        parts.pop_back();
      } else if (rootLength == 0) {
        droppedLead = true;
      }
    } else {
      parts.push_back(part);  // empty parts too: doubled and trailing backslashes stay
    }
    start = end + 1;
  }
  WString out = in.substr(0, rootLength);
  if (droppedLead) out += u'\\';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += u'\\';
    out += parts[i];
  }
  return out;
}

}  // namespace

extern "C" {

BOOL PathRemoveFileSpecW(LPWSTR path) {
  if (path == nullptr) return FALSE;
  WCHAR* p = path;
  // Where the terminator will go: the last separator, or just past the root when no later one
  // exists. "C:\dir\f" becomes "C:\dir", and "C:\f" becomes "C:\".
  WCHAR* cut = path;
  // One leading backslash is a root; two start a UNC path whose server stays.
  if (*p == u'\\') cut = ++p;
  if (*p == u'\\') cut = ++p;
  for (; *p != 0; ++p) {
    if (*p == u'\\') {
      cut = p;
    } else if (*p == u':') {
      cut = p + 1;
      if (p[1] == u'\\') cut = ++p + 1;
    }
  }
  // Nothing follows the root, or the path is empty, so the text is left as it is.
  if (*cut == 0) return FALSE;
  *cut = 0;
  return TRUE;
}

// Returns the position of the terminator, ready for appending. An empty path stays empty. With
// MAX_PATH at 260, 258 characters can still grow, but 259 without a trailing backslash are
// refused.
LPWSTR PathAddBackslashW(LPWSTR path) {
  if (path == nullptr) return nullptr;
  size_t length = 0;
  while (path[length] != 0) ++length;
  if (length >= MAX_PATH) return nullptr;
  if (length > 0 && path[length - 1] != u'\\') {
    if (length + 1 >= MAX_PATH) return nullptr;
    path[length++] = u'\\';
    path[length] = 0;
  }
  return path + length;
}

// The buffer must hold MAX_PATH characters. The work is done on copies, so a result that is too
// long returns FALSE with the path untouched.
BOOL PathAppendW(LPWSTR path, LPCWSTR more) {
  if (path == nullptr || more == nullptr) return FALSE;
  WString base(path);
  WString tail(more);
  WString combined;
  if (IsUncPath(tail) || IsDrivePath(tail)) {
    combined = tail;
  } else {
    // A single leading backslash does not restart at the root here: "C:\a" plus "\b" gives
    // "C:\a\b".
    size_t skip = tail.find_first_not_of(u'\\');
    tail.erase(0, skip == WString::npos ? tail.size() : skip);
    combined = base;
    if (!base.empty() && !tail.empty() && base.back() != u'\\') combined += u'\\';
    combined += tail;
  }
  WString result = ResolveDots(combined);
  if (result.size() >= MAX_PATH) return FALSE;
  std::copy(result.begin(), result.end(), path);
  path[result.size()] = 0;
  return TRUE;
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (path == nullptr) return nullptr;
  LPCWSTR name = path;
  for (LPCWSTR p = path; *p != 0; ++p) {
    // A separator counts only when a name follows it, so "C:\dir\" yields "dir\" rather than an
    // empty text.
    if ((*p == u'\\' || *p == u'/' || *p == u':') && p[1] != 0 && p[1] != u'\\' && p[1] != u'/') name = p + 1;
  }
  return const_cast<LPWSTR>(name);
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (vxplat::ShouldFail(__func__)) return FALSE;
  if (path == nullptr) return FALSE;
  std::string host;
  if (!vxplat::ResolveOrFail(path, vxplat::Resolve::Existing, host)) return FALSE;
  return TRUE;
}

}  // extern "C"
