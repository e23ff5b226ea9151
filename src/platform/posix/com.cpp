// COM services: random GUIDs and BSTRs with the Windows layout.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fault.h"
#include "platform/posix/errors.h"

namespace {

// The byte length in front of the characters.
constexpr size_t kPrefix = sizeof(uint32_t);

// Loops because getrandom may deliver fewer bytes than asked or be interrupted by a signal; each
// pass asks only for the rest. On failure errno is left as getrandom set it, for CoCreateGuid to
// translate.
bool RandomBytes(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

size_t Length(const OLECHAR* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

extern "C" {

// The value is built in a local and copied out at the end, so a failure leaves the caller's GUID
// as it was.
HRESULT CoCreateGuid(GUID* guid) {
  if (vxplat::ShouldFail(__func__)) return HRESULT_FROM_WIN32(GetLastError());
  if (guid == nullptr) return E_INVALIDARG;
  GUID value;
  if (!RandomBytes(&value, sizeof value)) return HRESULT_FROM_WIN32(vxplat::Win32ErrorFromErrno(errno));
  // The top four bits are replaced and the other twelve stay random: 0xABCD becomes 0x4BCD.
  value.Data3 = static_cast<uint16_t>((value.Data3 & 0x0FFF) | 0x4000);   // version 4: random
  // The top two bits become binary 10, so 0xFF turns into 0xBF and 0x12 into 0x92.
  value.Data4[0] = static_cast<uint8_t>((value.Data4[0] & 0x3F) | 0x80);  // the standard variant
  *guid = value;
  return S_OK;
}

// Returns the characters written with the terminator counted, 39, or 0 when the buffer is too
// small; the text is not truncated to fit.
int StringFromGUID2(REFGUID guid, LPWSTR text, int size) {
  if (vxplat::ShouldFail(__func__)) return 0;
  constexpr int kLength = 39;  // braces, 32 digits, 4 hyphens, terminator
  if (text == nullptr || size < kLength) return 0;
  char narrow[kLength + 1];
  std::snprintf(narrow, sizeof narrow, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  // The loop runs to index 38 and so copies the terminator too. The text is plain ASCII, so
  // widening each byte gives the right UTF-16 unit.
  for (int i = 0; i < kLength; ++i) text[i] = static_cast<unsigned char>(narrow[i]);
  return kLength;
}

// One block holds the 4-byte length, the characters and a terminator, and the result points just
// past the length. Three characters take 4 + 6 + 2 = 12 bytes, with 6 in the prefix, as the
// terminator is not counted.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (vxplat::ShouldFail(__func__)) return nullptr;
  // The byte length must fit its 32-bit prefix.
  if (length > (UINT32_MAX - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
  size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  uint32_t prefix = static_cast<uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefix);
  auto* characters = reinterpret_cast<OLECHAR*>(block + kPrefix);
  // A null text still yields a string of the asked length, whose characters the caller must fill
  // in. Zeros inside the text are copied like other characters.
  if (text != nullptr) std::memcpy(characters, text, bytes);
  characters[length] = 0;
  return characters;
}

// Null in gives null out, not an empty string. The text ends at its first zero, and the length
// check keeps the cast to UINT from cutting a longer count short.
BSTR SysAllocString(const OLECHAR* text) {
  if (vxplat::ShouldFail(__func__)) return nullptr;
  if (text == nullptr) return nullptr;
  size_t length = Length(text);
  if (length > UINT32_MAX) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

// The allocation starts at the prefix, so the pointer is moved back before it is freed; only
// strings from the allocators above may be passed.
void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

UINT SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
  return prefix;
}

// Taken from the prefix rather than by scanning, so embedded zeros count; a null string has length
// 0.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

}  // extern "C"
