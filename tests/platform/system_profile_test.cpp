// Profile (INI) files: the debug-level configuration is read with these.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "system_test_support.h"

namespace {

// Reads integers, strings and section names back from an INI file that the fixture writes afresh
// before each test. The file sits in a temporary folder owned by the fixture and goes away with
// it. The tests pass its Windows path to the profile functions and compare the result with the
// text written in SetUp, so a changed line there changes what they expect. One test writes a
// second, UTF-16 file of its own into the same folder.
class SystemProfile : public testing::Test {
 protected:
  void SetUp() override {
    // Binary mode keeps the mix of CRLF and LF line ends as written. The stream is a temporary, so
    // the file is closed before the test body reads it.
    std::ofstream(folder_.Host() / "qv.local.ini", std::ios::binary) << "; the debug configuration\r\n"
                                                                        "[other]\r\n"
                                                                        "only=7\r\n"
                                                                        "[ Debug ]\r\n"
                                                                        "  vxbak.dll =  60\r\n"
                                                                        "neg=-2\n"
                                                                        "minus1=-1\n"
                                                                        "text=abc\n"
                                                                        "spaced=   45   \n"
                                                                        "hex=0x10\n"
                                                                        "digits=12abc\n"
                                                                        "empty=\n"
                                                                        "quoted=\"a value \"\n"
                                                                        ";vxbak.dll=99\n";
  }
  WString File() const { return folder_.Windows("qv.local.ini"); }

  vxtest::CTempFolder folder_;
};

TEST_F(SystemProfile, IntValues) {
  const WString file = File();
  const WString missing = folder_.Windows("missing.ini");
  struct Case {
    const char* what;
    const WCHAR* section;
    const WCHAR* key;
    // Points at one of the two local paths above the table, which outlive it.
    const WString* file;
    UINT expected;
  };
  // The default of -1 comes back as 0xFFFFFFFF, so a missing key and a stored -1 look the same. A
  // value without digits gives 0, while an empty value gives the default.
  const std::vector<Case> cases = {
      {"missing file", u"debug", u"vxbak.dll", &missing, 0xFFFFFFFFu},
      {"key in another section", u"debug", u"only", &file, 0xFFFFFFFFu},
      {"other key", u"debug", u"other.dll", &file, 0xFFFFFFFFu},
      {"60, names case-insensitive and trimmed", u"DEBUG", u"VXBAK.DLL", &file, 60u},
      {"-2 as its two's complement", u"debug", u"neg", &file, 4294967294u},
      {"-1", u"debug", u"minus1", &file, 0xFFFFFFFFu},
      {"no digits", u"debug", u"text", &file, 0u},
      {"blanks around", u"debug", u"spaced", &file, 45u},
      {"hexadecimal", u"debug", u"hex", &file, 16u},
      {"digits stop at text", u"debug", u"digits", &file, 12u},
      {"empty value", u"debug", u"empty", &file, 0xFFFFFFFFu},
      {"other section", u"other", u"only", &file, 7u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GetPrivateProfileIntW(c.section, c.key, -1, c.file->c_str()), c.expected);
  }
}

TEST_F(SystemProfile, Utf16FileWithBom) {
  std::u16string text = u"[debug]\r\nvxbak.dll=35\r\n";
  std::ofstream out(folder_.Host() / "wide.ini", std::ios::binary);
  out << "\xFF\xFE";
  // Writes the low byte first, as the FF FE mark announces: 'v' becomes 76 00.
  for (char16_t c : text) out << static_cast<char>(c & 0xFF) << static_cast<char>(c >> 8);
  // The stream is still in scope, so it has to be closed by hand before the file is read.
  out.close();
  EXPECT_EQ(GetPrivateProfileIntW(u"debug", u"vxbak.dll", -1, folder_.Windows("wide.ini").c_str()), 35u);
}

TEST_F(SystemProfile, StringValues) {
  const WString file = File();
  WCHAR buffer[32];
  EXPECT_EQ(GetPrivateProfileStringW(u"debug", u"quoted", u"", buffer, 32, file.c_str()), 8u);
  EXPECT_EQ(WString(buffer), u"a value ");  // the quotes keep the blank
  // The key is missing, so the default is copied, and its two trailing blanks are dropped: 10
  // characters become 8.
  EXPECT_EQ(GetPrivateProfileStringW(u"debug", u"nothing", u"fallback  ", buffer, 32, file.c_str()), 8u);
  EXPECT_EQ(WString(buffer), u"fallback");
  // Room for 3 means two characters and the terminator, and the count leaves the terminator out.
  EXPECT_EQ(GetPrivateProfileStringW(u"debug", u"text", nullptr, buffer, 3, file.c_str()), 2u);
  EXPECT_EQ(WString(buffer), u"ab");  // cut and terminated

  // The section list: each name terminated, one more terminator at the end.
  DWORD n = GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer, 32, file.c_str());
  // "other" and "Debug" take 5 + 1 cells apiece, 12 together. The final terminator is not counted,
  // so it is found at buffer[n]. The blanks inside the brackets are gone, but the case is kept.
  ASSERT_EQ(n, 12u);
  EXPECT_EQ(WString(buffer, n), WString(u"other\0Debug\0", 12));
  EXPECT_EQ(buffer[n], 0);
}

}  // namespace
