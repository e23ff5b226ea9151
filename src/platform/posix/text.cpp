// Code-page conversions between UTF-16 and narrow text. The ANSI code page is
// UTF-8 on this system, so both supported code pages convert the same way.
#include <cstring>
#include <new>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/utf.h"

namespace {

bool IsSupportedCodePage(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_ACP; }

size_t WideLength(LPCWSTR text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Unpaired surrogates that a lenient conversion replaces with U+FFFD.
bool HasUnpairedSurrogate(LPCWSTR text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    WCHAR c = text[i];
    // The index check comes first, so a high surrogate in the last position is not paired with
    // whatever lies beyond the given length; it counts as unpaired.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Converts into a temporary string first, then either reports the size or copies. A return of 0
// means failure, as empty input is refused. The result is terminated only if the input included
// its terminator, by a length of -1 or by counting it.
extern "C" int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideText, int cchWideChar, LPSTR multiByteText,
                                   int cbMultiByte, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (vxplat::ShouldFail(__func__)) return 0;
  if (!IsSupportedCodePage(codePage) || wideText == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
      cbMultiByte < 0 || (multiByteText == nullptr && cbMultiByte > 0) ||
      (cbMultiByte > 0 && static_cast<const void*>(multiByteText) == static_cast<const void*>(wideText))) {
    return vxplat::Fail(ERROR_INVALID_PARAMETER);
  }
  // The default-character arguments are accepted for CP_ACP only.
  if (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
    return vxplat::Fail(ERROR_INVALID_PARAMETER);
  }
  if ((flags & ~WC_ERR_INVALID_CHARS) != 0) return vxplat::Fail(ERROR_INVALID_FLAGS);
  // With -1 the terminator is converted and counted too: "é" is two units here and needs three
  // bytes, C3 A9 00.
  size_t length = cchWideChar == -1 ? WideLength(wideText) + 1 : static_cast<size_t>(cchWideChar);
  bool strict = (flags & WC_ERR_INVALID_CHARS) != 0;
  try {
    std::string out;
    if (!vxplat::Utf16ToUtf8(wideText, length, out, strict)) return vxplat::Fail(ERROR_NO_UNICODE_TRANSLATION);
    // Set after a successful conversion, even if only the size is asked for or the buffer then
    // proves too small. In strict mode it is FALSE, since an unpaired surrogate has already failed
    // above.
    if (usedDefaultChar != nullptr) *usedDefaultChar = HasUnpairedSurrogate(wideText, length) ? TRUE : FALSE;
    // One unit can become three bytes, so an input whose length fits an int can still outgrow it;
    // the test must precede the cast.
    if (out.size() > 0x7FFFFFFF) return vxplat::Fail(ERROR_ARITHMETIC_OVERFLOW);
    int needed = static_cast<int>(out.size());
    if (cbMultiByte == 0) return needed;
    // Checked before copying, so a buffer that is too small is left untouched rather than filled
    // in part.
    if (needed > cbMultiByte) return vxplat::Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(multiByteText, out.data(), out.size());
    return needed;
  } catch (const std::bad_alloc&) {
    return vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

// The mirror of WideCharToMultiByte, with sizes counted in UTF-16 units: a four-byte character
// needs two, for its surrogate pair.
extern "C" int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteText, int cbMultiByte, LPWSTR wideText,
                                   int cchWideChar) {
  if (vxplat::ShouldFail(__func__)) return 0;
  if (!IsSupportedCodePage(codePage) || multiByteText == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (wideText == nullptr && cchWideChar > 0) ||
      (cchWideChar > 0 && static_cast<const void*>(multiByteText) == static_cast<const void*>(wideText))) {
    return vxplat::Fail(ERROR_INVALID_PARAMETER);
  }
  // MB_PRECOMPOSED is tolerated for CP_ACP but does not change the conversion.
  DWORD allowed = MB_ERR_INVALID_CHARS | (codePage == CP_ACP ? MB_PRECOMPOSED : 0u);
  if ((flags & ~allowed) != 0) return vxplat::Fail(ERROR_INVALID_FLAGS);
  size_t length = cbMultiByte == -1 ? std::strlen(multiByteText) + 1 : static_cast<size_t>(cbMultiByte);
  try {
    std::u16string out;
    if (!vxplat::Utf8ToUtf16(multiByteText, length, out, (flags & MB_ERR_INVALID_CHARS) != 0)) {
      return vxplat::Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    if (out.size() > 0x7FFFFFFF) return vxplat::Fail(ERROR_ARITHMETIC_OVERFLOW);
    int needed = static_cast<int>(out.size());
    if (cchWideChar == 0) return needed;
    if (needed > cchWideChar) return vxplat::Fail(ERROR_INSUFFICIENT_BUFFER);
    // The count is in units but memcpy takes bytes, hence the factor.
    std::memcpy(wideText, out.data(), out.size() * sizeof(WCHAR));
    return needed;
  } catch (const std::bad_alloc&) {
    return vxplat::Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}
