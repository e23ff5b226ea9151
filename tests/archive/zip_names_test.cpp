// Entry names: the stored form, the relative form read back, and the suffixes
// that keep an entry stored.
#include "archive/zip_names.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Orvane {
namespace {

// Checks the rules for entry names with tables of inputs and expected results, without an archive
// or any files. Literals are UTF-8 and are converted to wide strings here, so that the non-ASCII
// cases do not depend on the source file's encoding.
WString U(const char* utf8) { return FromUtf8(utf8, std::strlen(utf8)); }

TEST(ZipNames, ReadNamesAreMadeRelative) {
  struct Case {
    const char* stored;
    const char* relative;
  } cases[] = {
      {"pack.ovzip", "pack.ovzip"},
      {"dir/sub/file.txt", "dir/sub/file.txt"},
      {"../../evil.txt", "evil.txt"},
      {"..\\..\\evil.txt", "evil.txt"},
      {"C:/Windows/win.ini", "Windows/win.ini"},
      {"C:\\Windows\\win.ini", "Windows\\win.ini"},
      {"C:../x", "x"},
      {"//server/share/x", "server/share/x"},
      {"/abs.txt", "abs.txt"},
      {"a/b/../../c.txt", "c.txt"},
      {"a/../b/../c", "c"},
      {"dir/..", ""},
      {"..", ""},
      {"...", "..."},
      {"..foo/bar..", "..foo/bar.."},
      {"a..b/c", "a..b/c"},
      {"x:/y:/z", "z"},
  };
  // The name is changed in place. A ".." takes back the part before it and is dropped at the
  // start, as in "a/b/../../c.txt", which becomes "c.txt". Drive parts go wherever they stand, and
  // the remaining separators keep their kind.
  for (const Case& c : cases) {
    WString name = U(c.stored);
    MakeRelativeName(name);
    EXPECT_EQ(name, U(c.relative)) << c.stored;
  }
}

TEST(ZipNames, SuffixesOfCompressedFormatsAreStored) {
  const char* stored[] = {"a.Z",   "a.z",  "backup.zip", "BACKUP.ZIP",       "x.zoo", "x.ARC", "x.lzh",
                          "x.arj", "x.gz", "x.Tgz",      "dir/inner.tar.gz", ".zip"};
  // Near misses: only the last suffix of the last path part counts, it must match in full, and it
  // needs its dot.
  const char* deflated[] = {"pack.ovzip", "readme", "a.zip.txt", "dir.zip/file", "x.tar", "x.zipx", "x.g", "gz"};
  for (const char* name : stored) EXPECT_TRUE(HasStoredSuffix(name)) << name;
  for (const char* name : deflated) EXPECT_FALSE(HasStoredSuffix(name)) << name;
}

TEST(ZipNames, StoredFormUsesSlashesUtf8AndALimit) {
  std::string stored;
  ASSERT_TRUE(EncodeEntryName(U("dir\\sub\\f.txt").c_str(), stored));
  EXPECT_EQ(stored, "dir/sub/f.txt");
  ASSERT_TRUE(EncodeEntryName(U("\xC3\xBCn\xC3\xAF.txt").c_str(), stored));
  EXPECT_EQ(stored, "\xC3\xBCn\xC3\xAF.txt");

  // 259 bytes is the longest name accepted.
  EXPECT_TRUE(EncodeEntryName(U(std::string(259, 'a').c_str()).c_str(), stored));
  EXPECT_FALSE(EncodeEntryName(U(std::string(260, 'a').c_str()).c_str(), stored));
  // The limit counts bytes of the UTF-8 form: 130 two-byte letters are 260 bytes.
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "\xC3\xA4";
  EXPECT_FALSE(EncodeEntryName(U(wide.c_str()).c_str(), stored));
  EXPECT_FALSE(EncodeEntryName(U("").c_str(), stored));
  EXPECT_FALSE(EncodeEntryName(nullptr, stored));
}

TEST(ZipNames, LookupIgnoresOnlyAsciiCase) {
  EXPECT_TRUE(EqualIgnoringAsciiCase("PACK.OVZIP", 10, "pack.ovzip", 10));
  EXPECT_FALSE(EqualIgnoringAsciiCase("\xC3\x84", 2, "\xC3\xA4", 2));  // Ä and ä differ
  EXPECT_FALSE(EqualIgnoringAsciiCase("a/b", 3, "a\\b", 3));
  EXPECT_FALSE(EqualIgnoringAsciiCase("ab", 2, "abc", 3));
  // "@" and "`" differ only in bit 0x20, just as "A" and "a" do, so folding case by that bit alone
  // would make them equal.
  EXPECT_FALSE(EqualIgnoringAsciiCase("@", 1, "`", 1));  // neighbours of the letters are not letters
}

}  // namespace
}  // namespace Orvane
