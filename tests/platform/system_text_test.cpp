// Code-page conversions and the kernel's and shell's string and path helpers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32.h"

namespace {

// Checks text conversion between UTF-16 and UTF-8 and the string and path helpers built on plain
// buffers. Most tests run a table of inputs through one function and compare the result, the text
// left in the buffer and, for conversions, the last error. The error is set to zero before such a
// call, so an expected 0 means that the call left it alone. Sizes get special care: whether a
// terminator is counted, what a buffer one unit short does, and where MAX_PATH ends. SCOPED_TRACE
// names the failing row.
struct ToNarrowCase {
  const char* what;
  std::u16string input;  // converted with its length, no terminator
  DWORD flags;
  int expectedResult;
  std::string expectedBytes;
  DWORD expectedError;
};

TEST(SystemTextConversion, WideToUtf8) {
  // A pair is joined before it is encoded: D83D DE00 gives 0x1F600, four bytes. A lone surrogate
  // costs three bytes for U+FFFD, so a, D800, z come to 1 + 3 + 1 = 5. Under the strict flag it
  // fails the whole call instead.
  const std::vector<ToNarrowCase> cases = {
      {"ASCII", u"abc", 0, 3, "abc", 0},
      {"two-byte", u"\u00e9", 0, 2, "\xC3\xA9", 0},
      {"three-byte", u"\u20ac", 0, 3, "\xE2\x82\xAC", 0},
      {"surrogate pair", u"\xD83D\xDE00", 0, 4, "\xF0\x9F\x98\x80", 0},
      {"lone high surrogate becomes U+FFFD", u"a\xD800z", 0, 5, "a\xEF\xBF\xBDz", 0},
      {"lone low surrogate becomes U+FFFD", u"\xDC00", 0, 3, "\xEF\xBF\xBD", 0},
      {"strict: lone surrogate fails", u"a\xD800", WC_ERR_INVALID_CHARS, 0, "", ERROR_NO_UNICODE_TRANSLATION},
      {"strict: a pair is fine", u"\xD83D\xDE00", WC_ERR_INVALID_CHARS, 4, "\xF0\x9F\x98\x80", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[32] = {};
    SetLastError(0);
    // The length is passed explicitly, so no terminator is converted or counted.
    int n = WideCharToMultiByte(CP_UTF8, c.flags, c.input.data(), static_cast<int>(c.input.size()), buffer,
                                sizeof buffer, nullptr, nullptr);
    EXPECT_EQ(n, c.expectedResult);
    EXPECT_EQ(GetLastError(), c.expectedError);
    // After a failure n is 0, and the comparison is with an empty string.
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.expectedBytes);
  }
}

TEST(SystemTextConversion, WideToUtf8SizesAndShortBuffers) {
  const WCHAR* text = u"h\u00e9llo";  // 5 units; 6 bytes of UTF-8, 7 with the terminator
  // A length of -1 reads up to the terminator and counts it. An output size of 0 asks for the
  // needed size without writing.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 7);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 5, nullptr, 0, nullptr, nullptr), 6);

  char exact[7];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, exact, 7, nullptr, nullptr), 7);
  EXPECT_STREQ(exact, "h\xC3\xA9llo");

  // One byte short: nothing converted, and the caller learns to ask for the size.
  char shortBuffer[6];
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, shortBuffer, 6, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // The info document's pattern: four bytes per unit first, the exact size when
  // that is too small. Four-byte sequences take two units, so the first try fits.
  std::u16string emoji = u"\xD83D\xDE00\xD83D\xDE00";
  // 4 units and a terminator at 4 bytes apiece make 20 bytes.
  std::string out(4 * (emoji.size() + 1), '\0');
  int n =
      WideCharToMultiByte(CP_UTF8, 0, emoji.c_str(), -1, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  // Two four-byte sequences and the terminator.
  EXPECT_EQ(n, 9);
}

TEST(SystemTextConversion, Utf8ToWide) {
  struct Case {
    const char* what;
    std::string input;
    DWORD flags;
    int expectedResult;
    std::u16string expected;
    DWORD expectedError;
  };
  // Some literals are split because a hex escape takes in any hex digit that follows, so C3 and A
  // would run together. The truncated sequence gives U+FFFD and keeps the A, two units.
  const std::vector<Case> cases = {
      {"ASCII", "abc", 0, 3, u"abc", 0},
      {"two-byte", "\xC3\xA9", 0, 1, u"\u00e9", 0},
      {"four-byte becomes a surrogate pair", "\xF0\x9F\x98\x80", 0, 2, u"\xD83D\xDE00", 0},
      {"truncated sequence",
       "\xC3"
       "A",
       0, 2,
       u"\xFFFD"
       u"A",
       0},
      {"stray continuation byte", "a\x80z", 0, 3, u"a\xFFFDz", 0},
      {"strict: truncated sequence fails",
       "\xC3"
       "A",
       MB_ERR_INVALID_CHARS, 0, u"", ERROR_NO_UNICODE_TRANSLATION},
      {"strict: encoded surrogate fails", "\xED\xA0\x80", MB_ERR_INVALID_CHARS, 0, u"", ERROR_NO_UNICODE_TRANSLATION},
      {"strict: beyond U+10FFFF fails", "\xF4\x90\x80\x80", MB_ERR_INVALID_CHARS, 0, u"", ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WCHAR buffer[16] = {};
    SetLastError(0);
    // The size is in WCHARs here, not in bytes as in the other direction.
    int n = MultiByteToWideChar(CP_UTF8, c.flags, c.input.data(), static_cast<int>(c.input.size()), buffer, 16);
    EXPECT_EQ(n, c.expectedResult);
    EXPECT_EQ(GetLastError(), c.expectedError);
    EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(n)), c.expected);
  }
}

TEST(SystemTextConversion, OverlongFormsNeverDecodeToTheirCharacter) {
  // An overlong '/' or NUL must not slip through as the character itself.
  for (std::string overlong : {std::string("\xC0\xAF"), std::string("\xE0\x80\xAF"), std::string("\xC0\x80", 2)}) {
    WCHAR buffer[8] = {};
    int n = MultiByteToWideChar(CP_UTF8, 0, overlong.data(), static_cast<int>(overlong.size()), buffer, 8);
    // A count of 0 would let the loop below pass without checking anything.
    ASSERT_GT(n, 0);
    // The number of replacement characters is left open, but nothing else may appear. C0 AF
    // carries the bits of 2F, the slash, which is the value that must not come out.
    for (int i = 0; i < n; ++i) EXPECT_EQ(buffer[i], 0xFFFD);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, overlong.data(), static_cast<int>(overlong.size()),
                                  buffer, 8),
              0);
  }
}

TEST(SystemTextConversion, Utf8ToWideSizesAndShortBuffers) {
  // h, the accented letter and the terminator: the two bytes C3 A9 become one unit.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
  WCHAR exact[3];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, exact, 3), 3);
  EXPECT_EQ(std::u16string(exact), u"h\u00e9");
  // Room for the two letters but not for the terminator, which is enough to make the call fail.
  WCHAR shortBuffer[2];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, shortBuffer, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(SystemTextConversion, BadArguments) {
  char narrow[8];
  WCHAR wide[8];
  BOOL used = FALSE;
  // The calls are wrapped in lambdas so that they run inside the loop, after the last error is
  // cleared. The table would otherwise call them while it is built.
  const std::vector<std::pair<const char*, std::function<int()>>> cases = {
      {"empty input", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 0, narrow, 8, nullptr, nullptr); }},
      {"null input", [&] { return WideCharToMultiByte(CP_UTF8, 0, nullptr, -1, narrow, 8, nullptr, nullptr); }},
      {"unsupported code page", [&] { return WideCharToMultiByte(1252, 0, u"a", -1, narrow, 8, nullptr, nullptr); }},
      {"default char with UTF-8", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", -1, narrow, 8, nullptr, &used); }},
      {"null output with a size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -1, nullptr, 8); }},
      {"negative size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", -1, wide, -2); }},
  };
  for (const auto& [what, call] : cases) {
    SCOPED_TRACE(what);
    SetLastError(0);
    EXPECT_EQ(call(), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  SetLastError(0);
  // CP_UTF8 refuses this flag with an error of its own, not the one for a bad parameter.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", -1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  // The ANSI code page is UTF-8 here and takes the flags Windows allows for it.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "\xC3\xA9", -1, wide, 8), 2);
  EXPECT_EQ(wide[0], 0x00e9);
  // One byte for a, three for the replaced surrogate and one for the terminator make 5. The used
  // flag, refused with CP_UTF8 above, is accepted here and reports the replacement.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\xD800", -1, narrow, 8, nullptr, &used), 5);
  EXPECT_TRUE(used);
}

TEST(SystemStrings, KernelHelpers) {
  EXPECT_EQ(lstrlenW(nullptr), 0);
  EXPECT_EQ(lstrlenW(u"abc"), 3);
  // Filled with x, so a missing terminator would show.
  WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
  // The size of 4 includes the terminator, which leaves three characters.
  EXPECT_EQ(lstrcpynW(buffer, u"abcdef", 4), buffer);
  EXPECT_EQ(std::u16string(buffer), u"abc");  // cut and terminated
  EXPECT_EQ(lstrcmpiW(u"Vxbak.DLL", u"vxbak.dll"), 0);
  // Without case, a comes before b. The case-sensitive comparison below turns the order around.
  EXPECT_LT(lstrcmpiW(u"a", u"B"), 0);
  EXPECT_GT(lstrcmpW(u"a", u"B"), 0);  // case matters: 'a' > 'B'
}

TEST(SystemStrings, ShellHelpers) {
  // The difference lies in the fourth unit, outside the three compared.
  EXPECT_EQ(StrCmpNW(u"abcX", u"abcY", 3), 0);
  EXPECT_LT(StrCmpNW(u"abcX", u"abcY", 4), 0);
  // Eight units reach just past the backslash behind UNC, so the server names are not compared.
  EXPECT_EQ(StrCmpNIW(u"\\\\?\\UNC\\srv", u"\\\\?\\unc\\SRV", 8), 0);
  EXPECT_EQ(StrCmpNIW(u"System32\\x", u"SYSTEM32\\", 9), 0);
  EXPECT_NE(StrCmpNIW(u"Sys", u"System32\\", 9), 0);  // a shorter text differs

  const WCHAR* path = u"C:\\dir\\sub\\file";
  // The results are pointers into the text: its backslashes stand at 2, 6 and 10.
  EXPECT_EQ(StrChrW(path, u'\\'), path + 2);
  EXPECT_EQ(StrChrW(path, u'#'), nullptr);
  EXPECT_EQ(StrRChrW(path, nullptr, u'\\'), path + 10);
  EXPECT_EQ(StrRChrW(path, path + 10, u'\\'), path + 6);  // the end is excluded
  // The range is just C:, which holds no backslash.
  EXPECT_EQ(StrRChrW(path, path + 2, u'\\'), nullptr);

  const WCHAR* haystack = u"C:\\Program Files\\App";
  EXPECT_EQ(StrStrIW(haystack, u"program files"), haystack + 3);
  EXPECT_EQ(StrStrIW(haystack, u"missing"), nullptr);
  // An empty search text finds nothing, unlike wcsstr, which would return the start.
  EXPECT_EQ(StrStrIW(haystack, u""), nullptr);
}

TEST(SystemShellPaths, RemovesTheLastComponent) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"C:\\dir\\file.txt", u"C:\\dir"},
      {u"C:\\file.txt", u"C:\\"},
      {u"C:\\dir\\", u"C:\\dir"},
      {u"\\file", u"\\"},
      {u"file", u""},
      {u"\\\\server\\share", u"\\\\server"},
      {u"C:file", u"C:"},
      {u"Z:\\a\\b\\vxbak_tests", u"Z:\\a\\b"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(std::string(input.begin(), input.end()));
    WCHAR buffer[MAX_PATH];
    // The helper edits its argument, so the row is copied to a MAX_PATH buffer. The copy brings no
    // terminator, which is why one is set by hand.
    std::copy(input.begin(), input.end(), buffer);
    buffer[input.size()] = 0;
    EXPECT_TRUE(PathRemoveFileSpecW(buffer));
    EXPECT_EQ(std::u16string(buffer), expected);
  }
  // Nothing is left to remove from these, so the result is FALSE and the text stays.
  for (std::u16string root : {u"C:\\", u"\\", u""}) {
    WCHAR buffer[MAX_PATH];
    std::copy(root.begin(), root.end(), buffer);
    buffer[root.size()] = 0;
    EXPECT_FALSE(PathRemoveFileSpecW(buffer));
    EXPECT_EQ(std::u16string(buffer), root);
  }
}

TEST(SystemShellPaths, AddBackslashWithinMaxPath) {
  WCHAR buffer[MAX_PATH] = u"C:\\dir";
  // C:\dir has 6 units, so the backslash goes to index 6 and the returned pointer is the new
  // terminator at 7.
  EXPECT_EQ(PathAddBackslashW(buffer), buffer + 7);
  EXPECT_EQ(std::u16string(buffer), u"C:\\dir\\");
  EXPECT_EQ(PathAddBackslashW(buffer), buffer + 7);  // already there
  WCHAR empty[MAX_PATH] = u"";
  // An empty path stays empty, since a lone backslash would turn it into a root.
  EXPECT_EQ(PathAddBackslashW(empty), empty);
  EXPECT_EQ(empty[0], 0);

  // 258 units + backslash + terminator fill MAX_PATH; one more does not fit.
  WCHAR full[MAX_PATH];
  std::fill(full, full + 258, u'a');
  full[258] = 0;
  EXPECT_NE(PathAddBackslashW(full), nullptr);
  std::fill(full, full + 259, u'a');
  full[259] = 0;
  // 259 + 1 + 1 = 261 units would pass MAX_PATH, so null is returned and the text is kept.
  EXPECT_EQ(PathAddBackslashW(full), nullptr);
  EXPECT_EQ(full[258], u'a');
}

TEST(SystemShellPaths, Append) {
  const std::vector<std::tuple<std::u16string, std::u16string, std::u16string>> cases = {
      {u"C:\\dir", u"qv.local.ini", u"C:\\dir\\qv.local.ini"},
      {u"C:\\dir\\", u"qv.local.ini", u"C:\\dir\\qv.local.ini"},
      {u"C:\\dir", u"\\x.ini", u"C:\\dir\\x.ini"},               // the leading backslash of a relative part goes
      {u"C:\\dir", u"\\\\server\\share", u"\\\\server\\share"},  // a UNC part replaces the path
      {u"C:\\dir\\sub", u"..\\x.ini", u"C:\\dir\\x.ini"},
      {u"C:\\dir", u".\\x.ini", u"C:\\dir\\x.ini"},
      {u"C:\\dir", u"D:\\other", u"D:\\other"},  // a rooted part replaces the path
      {u"", u"x.ini", u"x.ini"},
      {u"..\\path1\\path2", u"path3", u"\\path1\\path2\\path3"},
  };
  for (const auto& [path, more, expected] : cases) {
    SCOPED_TRACE(std::string(path.begin(), path.end()) + " + " + std::string(more.begin(), more.end()));
    WCHAR buffer[MAX_PATH];
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    EXPECT_TRUE(PathAppendW(buffer, more.c_str()));
    EXPECT_EQ(std::u16string(buffer), expected);
  }
  // A result of MAX_PATH units or more is refused and the path kept.
  WCHAR buffer[MAX_PATH];
  std::u16string longFolder = u"C:\\" + std::u16string(250, u'd');
  std::copy(longFolder.begin(), longFolder.end(), buffer);
  buffer[longFolder.size()] = 0;
  // 253 units, a backslash and the 12 of the file name make 266, past MAX_PATH.
  EXPECT_FALSE(PathAppendW(buffer, u"qv.local.ini"));
  EXPECT_EQ(std::u16string(buffer), longFolder);
}

TEST(SystemShellPaths, FindFileName) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"C:\\dir\\vxbak.dll", u"vxbak.dll"}, {u"vxbak.dll", u"vxbak.dll"},
      {u"C:vxbak.dll", u"vxbak.dll"},        {u"C:\\dir\\", u"dir\\"},
      {u"/usr/lib/x.so", u"x.so"},           {u"C:\\", u"C:\\"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(std::string(input.begin(), input.end()));
    // The result points into the input, which the loop variable keeps alive.
    EXPECT_EQ(std::u16string(PathFindFileNameW(input.c_str())), expected);
  }
}

}  // namespace
