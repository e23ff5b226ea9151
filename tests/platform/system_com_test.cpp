// COM services: GUIDs for temporary names and BSTRs handed to callers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/fault.h"
#include "platform/win32.h"

namespace {

// Checks the GUID and BSTR calls against their binary layout and size conventions. GUIDs are
// tested for version bits, uniqueness, a forced failure and their text form; BSTRs for the length
// prefix, the terminator and null input. Strings that were allocated are released with
// SysFreeString in the same test.
TEST(SystemGuid, RandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    GUID guid;
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    EXPECT_EQ(guid.Data3 >> 12, 4);         // version 4
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);  // the standard variant
    // The raw 16 bytes are the key, with the length given so that zero bytes do not cut it short.
    // A repeated GUID would leave the set below 200.
    seen.insert(std::string(reinterpret_cast<const char*>(&guid), sizeof guid));
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(SystemGuid, FailureIsReported) {
  if (!vxplat::FaultsAvailable()) GTEST_SKIP() << "no fault seam";
  vxplat::FailNext("CoCreateGuid", ERROR_NOT_ENOUGH_MEMORY);
  GUID guid;
  EXPECT_EQ(CoCreateGuid(&guid), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
  // Leaves no injected failure pending for the tests that follow.
  vxplat::ClearFaults();
}

TEST(SystemGuid, RegistryText) {
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters, plus the terminator. The returned
  // count includes it, and a buffer of 38 gets 0.
  WCHAR text[39];
  EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 39), 39);
  EXPECT_EQ(WString(text), u"{00000000-0000-0000-C000-000000000046}");
  const GUID sample = {0xF6188AE6, 0xED50, 0x4D82, {0xA5, 0x51, 0xB7, 0xF5, 0xFF, 0xDC, 0xD8, 0xE3}};
  EXPECT_EQ(StringFromGUID2(sample, text, 39), 39);
  EXPECT_EQ(WString(text), u"{F6188AE6-ED50-4D82-A551-B7F5FFDCD8E3}");
  EXPECT_EQ(StringFromGUID2(sample, text, 38), 0);
}

// A BSTR points at its first character, with the 32-bit byte count stored just before it. The text
// must not be null.
UINT32 BytePrefix(BSTR text) {
  UINT32 prefix;
  std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(text) - sizeof prefix, sizeof prefix);
  return prefix;
}

TEST(SystemBstr, LayoutAndLengths) {
  BSTR text = SysAllocString(u"C:\\a.txt");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(BytePrefix(text), 16u);  // bytes, not characters
  EXPECT_EQ(SysStringLen(text), 8u);
  EXPECT_EQ(SysStringByteLen(text), 16u);
  EXPECT_EQ(text[8], 0);
  EXPECT_EQ(WString(text), u"C:\\a.txt");
  SysFreeString(text);

  // A counted string keeps embedded NULs and is terminated after its length.
  BSTR counted = SysAllocStringLen(u"ab\0cdXYZ", 5);
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(SysStringLen(counted), 5u);
  EXPECT_EQ(WString(counted, 5), WString(u"ab\0cd", 5));
  EXPECT_EQ(counted[5], 0);
  SysFreeString(counted);

  // Null text: room for the length, terminated.
  BSTR room = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(SysStringLen(room), 4u);
  EXPECT_EQ(room[4], 0);
  SysFreeString(room);

  // An empty string is still an allocation, distinct from a null BSTR although both have length 0.
  BSTR empty = SysAllocStringLen(u"", 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

// Null counts as an empty string for the length calls and may be freed. In the last case
// 0x80000000 characters of two bytes need 0x100000000 bytes, one more than the prefix can hold.
TEST(SystemBstr, NullHandling) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  // A length whose byte count overflows the 32-bit prefix is refused.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

}  // namespace
