// The wide printf family with the Windows C runtime's rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

// Formats the way the debug log does: size first, then exactly that much.
WString Print(const WCHAR* format, ...) {
  // The arguments are walked twice, once to measure and once to format. A va_list is used up by
  // the first walk, so the measuring call gets its own copy.
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = _vscwprintf(format, copy);
  va_end(copy);
  WString out;
  if (length >= 0) {
    // One unit more than the text leaves room for the terminator: "100%" measures 4 and gets a
    // buffer of 5. The resize below then drops it again.
    out.resize(static_cast<size_t>(length) + 1);
    int written = _vsnwprintf(out.data(), out.size(), format, args);
    out.resize(written >= 0 ? static_cast<size_t>(written) : 0);
  } else {
    // A failed measurement becomes visible text, so a case that fails to format shows up as a
    // mismatch instead of passing for an empty string.
    out = u"<failed>";
  }
  va_end(args);
  return out;
}

TEST(SystemWidePrintf, Conversions) {
  const DWORD dword = 0xFFFFFFFF;
  const LONG negative = -5;
  // Each pair is the formatted text and the expected one. With %hd only the low 16 bits count:
  // 70000 - 65536 = 4464.
  const std::vector<std::pair<WString, WString>> cases = {
      {Print(u"%d|%i", -42, 7), u"-42|7"},
      {Print(u"[%5d][%-5d][%05d][%+d][% d]", 42, 42, 42, 42, 42), u"[   42][42   ][00042][+42][ 42]"},
      {Print(u"%u", static_cast<unsigned>(-1)), u"4294967295"},
      {Print(u"%x %X %#x %o", 255u, 255u, 255u, 8u), u"ff FF 0xff 10"},
      // 'l' is 32 bits, as with the Windows runtime: DWORD and LONG print right.
      {Print(u"%lu %ld %lx", dword, negative, dword), u"4294967295 -5 ffffffff"},
      {Print(u"%lld %llu", LLONG_MIN, ULLONG_MAX), u"-9223372036854775808 18446744073709551615"},
      {Print(u"%I64d %I64u %I64x", static_cast<INT64>(-1), static_cast<UINT64>(1) << 40, static_cast<UINT64>(255)),
       u"-1 1099511627776 ff"},
      {Print(u"%zu %Iu", static_cast<size_t>(123), static_cast<size_t>(456)), u"123 456"},
      {Print(u"%hd %hu", 70000, 70000), u"4464 4464"},
      {Print(u"100%%"), u"100%"},
      {Print(u"%s and %ls", u"wide", u"also wide"), u"wide and also wide"},
      {Print(u"%S|%hs", "na\xC3\xAFve", "narrow"), u"na\u00efve|narrow"},
      {Print(u"%c%c%C", u'\u00e9', u'x', 'y'), u"\u00e9xy"},
      {Print(u"[%.3s][%6s][%-6s][%06s]", u"abcdef", u"ab", u"ab", u"ab"), u"[abc][    ab][ab    ][0000ab]"},
      {Print(u"[%*d][%-*d][%.*s]", 4, 7, 3, 7, 2, u"xyz"), u"[   7][7  ][xy]"},
      {Print(u"[%*d]", -4, 7), u"[7   ]"},  // a negative width left-justifies
      {Print(u"%s|%S", static_cast<const WCHAR*>(nullptr), static_cast<const char*>(nullptr)), u"(null)|(null)"},
      {Print(u"%s", u"\xD83D\xDE00 pair"), u"\xD83D\xDE00 pair"},
      {Print(u"%.2f %e", 3.14159, 1500.0), u"3.14 1.500000e+03"},
      {Print(u"[%s][%s] DebugLevel %s\r\n", u"Release", u"vxbak.dll", u"4294967294"),
       u"[Release][vxbak.dll] DebugLevel 4294967294\r\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // The texts carry no case name, so the index tells which row failed.
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].first, cases[i].second);
  }
}

TEST(SystemWidePrintf, PointerIsUpperCaseAndFullWidth) {
  WString text = Print(u"%p", reinterpret_cast<void*>(static_cast<uintptr_t>(0xABC)));
  // Two hex digits for each byte and no "0x" in front: 16 characters where pointers have 64 bits,
  // 8 where they have 32.
  EXPECT_EQ(text.size(), 2 * sizeof(void*));
  EXPECT_EQ(text.substr(text.size() - 4), u"0ABC");
  // 0xABC has three significant digits, so the first character other than a zero is the third from
  // the end.
  EXPECT_EQ(text.find_first_not_of(u'0'), text.size() - 3);
}

TEST(SystemWidePrintf, TruncationFollowsTheWindowsRuntime) {
  WCHAR buffer[8];
  // The filler makes a missing terminator visible: a unit the call did not write still reads '#'.
  auto reset = [&] { std::fill(buffer, buffer + 8, u'#'); };

  reset();
  EXPECT_EQ(_snwprintf(buffer, 5, u"%s", u"abc"), 3);  // room to spare: terminated
  // Built without a length, so this comparison also relies on the terminator being there.
  EXPECT_EQ(WString(buffer), u"abc");

  reset();
  EXPECT_EQ(_snwprintf(buffer, 5, u"%s", u"abcde"), 5);  // exact fit: no terminator
  // The length is given because nothing ends the text in the buffer.
  EXPECT_EQ(WString(buffer, 5), u"abcde");
  EXPECT_EQ(buffer[5], u'#');

  reset();
  EXPECT_EQ(_snwprintf(buffer, 5, u"%s", u"abcdefg"), -1);  // too long: cut, no terminator
  EXPECT_EQ(WString(buffer, 5), u"abcde");
  EXPECT_EQ(buffer[5], u'#');

  // With no buffer the call returns the length needed, without a terminator: "abc-12" is 6.
  EXPECT_EQ(_snwprintf(nullptr, 0, u"%s-%d", u"abc", 12), 6);  // size query
  EXPECT_EQ(_scwprintf(u"%s-%d", u"abc", 12), 6);
  EXPECT_EQ(_scwprintf(u""), 0);
}

TEST(SystemWidePrintf, BadFormatsFail) {
  int count = 0;
  for (const WCHAR* format : {u"%k", u"abc%", u"%n", u"%Lx"}) {
    SCOPED_TRACE(std::string(format, format + std::char_traits<char16_t>::length(format)));
    WCHAR buffer[16];
    // The address of count gives %n a valid target, so a write through it would show in the check
    // after the loop.
    EXPECT_EQ(_snwprintf(buffer, 16, format, &count), -1);
    EXPECT_EQ(_scwprintf(format, &count), -1);
  }
  EXPECT_EQ(count, 0);  // %n never writes
  EXPECT_EQ(_scwprintf(nullptr), -1);
}

}  // namespace
