// Path operations that are pure string work, with Windows examples.
#include <gtest/gtest.h>

#include "path/path.h"
#include "support/text.h"

namespace Orvane {
namespace {

struct TextCase {
  const WCHAR* input;
  const WCHAR* expected;
};

TEST(PathStrings, FileNamePart) {
  // The returned text runs to the end of the input, so a separator at the end stays with the name.
  // The colon after a drive letter ends the folder part just as a separator does, and a path of
  // separators alone comes back whole.
  const TextCase cases[] = {
      {TEXT("C:\\dir\\a.txt"), TEXT("a.txt")},
      {TEXT("C:a.txt"), TEXT("a.txt")},
      {TEXT("C:\\dir\\"), TEXT("dir\\")},  // a trailing separator belongs to the last name
      {TEXT("\\\\?\\unc\\server\\share"), TEXT("share")},
      {TEXT("\\\\server"), TEXT("server")},
      {TEXT("\\\\"), TEXT("\\\\")},
      {TEXT("\\\\?\\c:\\x\\y.exe"), TEXT("y.exe")},
      {TEXT("dir/sub/b.bin"), TEXT("b.bin")},
      {TEXT("plain"), TEXT("plain")},
      {TEXT(""), TEXT("")},
  };
  for (const auto& c : cases) EXPECT_EQ(WString(FileNamePart(c.input)), c.expected) << vxtest::Narrow(c.input);
  // Null is passed back as null; the comparison is outside the loop because a WString cannot be
  // built from it.
  EXPECT_EQ(FileNamePart(nullptr), nullptr);
}

TEST(PathStrings, RemoveLastComponent) {
  // The result is 1 when something was removed and 0 when only a root or nothing was left, so a
  // loop that climbs to the root can stop on 0. The separator after a drive belongs to the root
  // and stays: "C:\a.txt" becomes "C:\", not "C:".
  struct Case {
    const WCHAR* input;
    int result;
    const WCHAR* expected;
  } cases[] = {
      {TEXT("C:\\dir\\a.txt"), 1, TEXT("C:\\dir")},
      {TEXT("C:\\a.txt"), 1, TEXT("C:\\")},
      {TEXT("C:\\dir\\"), 1, TEXT("C:\\dir")},
      {TEXT("\\\\?\\c:\\dir\\a"), 1, TEXT("\\\\?\\c:\\dir")},
      {TEXT("\\\\server\\share"), 1, TEXT("\\\\server")},
      {TEXT("\\a"), 1, TEXT("\\")},
      {TEXT("C:\\dir\\\\a"), 1, TEXT("C:\\dir")},  // a doubled separator goes with the name
      {TEXT("C:a"), 1, TEXT("C:")},
      {TEXT("a"), 1, TEXT("")},
      {TEXT("C:\\"), 0, TEXT("C:\\")},
      {TEXT("C:"), 0, TEXT("C:")},
      {TEXT("\\"), 0, TEXT("\\")},
      {TEXT(""), 0, TEXT("")},
  };
  for (const auto& c : cases) {
    WString path(c.input);
    EXPECT_EQ(RemoveLastComponent(path), c.result) << vxtest::Narrow(c.input);
    EXPECT_EQ(path, c.expected) << vxtest::Narrow(c.input);
  }
}

TEST(PathStrings, JoinPath) {
  // Separators at the end of the folder and at the start of the name are dropped and exactly one
  // is put between them. If no name remains, none is added. A missing folder counts as empty, so
  // "a" alone becomes "\a".
  struct Case {
    const WCHAR* folder;
    const WCHAR* name;
    const WCHAR* expected;
  } cases[] = {
      {TEXT("C:\\dir\\\\"), TEXT("\\\\a.txt"), TEXT("C:\\dir\\a.txt")},
      {TEXT("C:\\dir"), TEXT(""), TEXT("C:\\dir")},
      {TEXT("C:\\dir"), TEXT("\\\\"), TEXT("C:\\dir")},
      {TEXT("C:\\dir"), nullptr, TEXT("C:\\dir")},
      {TEXT(""), TEXT("a"), TEXT("\\a")},
      {nullptr, TEXT("a"), TEXT("\\a")},
      {nullptr, TEXT("\\"), TEXT("")},
      {TEXT("D:\\r"), TEXT("x.exe"), TEXT("D:\\r\\x.exe")},
  };
  for (const auto& c : cases) {
    // The old content tells an output set to an empty string from one that was never written.
    WString out = TEXT("untouched");
    JoinPath(c.folder, c.name, out);
    EXPECT_EQ(out, c.expected);
  }
  WString out = TEXT("untouched");
  // With neither part given there is nothing to join, and this is the one case that leaves the
  // output alone.
  JoinPath(nullptr, nullptr, out);
  EXPECT_EQ(out, TEXT("untouched"));
}

TEST(PathStrings, AppendComponentJoinsInPlace) {
  WString path = TEXT("C:\\dir\\");
  EXPECT_EQ(AppendComponent(path, TEXT("a.txt")), 1);
  EXPECT_EQ(path, TEXT("C:\\dir\\a.txt"));
  // A null name reports 0 and changes nothing.
  EXPECT_EQ(AppendComponent(path, nullptr), 0);
  EXPECT_EQ(path, TEXT("C:\\dir\\a.txt"));
  // The name may point into the path itself.
  WString self = TEXT("C:\\x");
  // Offset 3 is the "x" in "C:\x". Appending may move the buffer, so the name has to be copied
  // before the path grows.
  EXPECT_EQ(AppendComponent(self, self.c_str() + 3), 1);
  EXPECT_EQ(self, TEXT("C:\\x\\x"));
}

TEST(PathStrings, RootPrefixesAndUncTests) {
  struct Case {
    const WCHAR* input;
    size_t skipped;
    bool unc;
    bool shareRoot;
  } cases[] = {
      {TEXT("C:\\x"), 0, false, false},
      {TEXT("\\\\?\\c:\\x"), 4, false, false},
      {TEXT("\\\\?\\UNC\\srv\\share"), 8, true, true},
      {TEXT("\\\\?\\unc\\srv\\share\\f"), 8, true, false},
      {TEXT("\\\\srv\\share"), 2, true, true},
      {TEXT("\\\\srv"), 2, true, false},
      {TEXT("\\\\srv\\share\\dir"), 2, true, false},
      {TEXT("\\??\\C:\\x"), 0, false, false},
      {TEXT("\\x"), 0, false, false},
      {TEXT(""), 0, false, false},
  };
  for (const auto& c : cases) {
    // The function returns a pointer into its argument, so the difference is the number of
    // characters skipped.
    EXPECT_EQ(static_cast<size_t>(SkipRootPrefix(c.input) - c.input), c.skipped) << vxtest::Narrow(c.input);
    EXPECT_EQ(IsUncPath(c.input), c.unc) << vxtest::Narrow(c.input);
    EXPECT_EQ(IsUncShareRoot(c.input), c.shareRoot) << vxtest::Narrow(c.input);
  }
  EXPECT_EQ(SkipRootPrefix(nullptr), nullptr);
  EXPECT_FALSE(IsUncPath(nullptr));
}

TEST(PathStrings, PrefixSteps) {
  // Only the object prefix goes; the case of the rest is kept, since lower-casing is a separate
  // step.
  WString path = TEXT("\\??\\C:\\X.txt");
  StripObjectPrefix(path);
  EXPECT_EQ(path, TEXT("C:\\X.txt"));
  path = TEXT("\\??\\");  // nothing after the prefix: kept
  StripObjectPrefix(path);
  EXPECT_EQ(path, TEXT("\\??\\"));

  const TextCase removals[] = {
      {TEXT("\\\\?\\c:\\data\\a.exe"), TEXT("c:\\data\\a.exe")},
      {TEXT("\\\\?\\unc\\srv\\share\\a.exe"), TEXT("\\\\srv\\share\\a.exe")},
      {TEXT("\\\\?\\UNC\\srv\\s"), TEXT("\\\\srv\\s")},
      {TEXT("c:\\x"), TEXT("c:\\x")},
      {TEXT("\\\\srv\\s"), TEXT("\\\\srv\\s")},
  };
  for (const auto& c : removals) {
    WString p(c.input);
    RemoveLongPathPrefix(p);
    EXPECT_EQ(p, c.expected);
  }

  WString unc = TEXT("\\\\Server\\Share\\X.doc");
  // The two leading separators give way to \\?\UNC\, because the long form of a share cannot
  // simply be put in front of \\.
  AddLongPathPrefix(unc);
  EXPECT_EQ(unc, TEXT("\\\\?\\UNC\\Server\\Share\\X.doc"));
  WString already = TEXT("\\\\?\\C:\\Missing\\X");
  AddLongPathPrefix(already);
  EXPECT_EQ(already, TEXT("\\\\?\\C:\\Missing\\X"));
}

TEST(PathStrings, LowerCaseAsciiOnly) {
  // The accented letters around the T stay in capitals while the T itself changes, so the result
  // does not depend on the locale.
  WString path = TEXT("\\\\?\\C:\\\u00C9T\u00C9\\ABC.Txt");
  LowerCaseAscii(path);
  EXPECT_EQ(path, TEXT("\\\\?\\c:\\\u00C9t\u00C9\\abc.txt"));
}

TEST(PathStrings, CanonicalUncPath) {
  // All steps together: the share gets its long prefix and everything is lower-cased, the UNC part
  // included.
  WString path = TEXT("\\\\Server\\Share\\X.doc");
  CanonicalizePath(path);
  EXPECT_EQ(path, TEXT("\\\\?\\unc\\server\\share\\x.doc"));
  // An empty path stays empty; a prefix alone would look like a path.
  WString empty;
  CanonicalizePath(empty);
  EXPECT_EQ(empty, TEXT(""));
}

TEST(PathStrings, ServerAloneIsNeverADirectory) {
  // A server name without a share is no folder in either spelling, so the answer is 0 both times.
  EXPECT_EQ(IsDirectory(TEXT("\\\\Server")), 0u);
  EXPECT_EQ(IsDirectory(TEXT("\\\\?\\UNC\\Server")), 0u);
  // No network provider here: a share root whose attributes cannot be read is not one either.
  EXPECT_EQ(IsDirectory(TEXT("\\\\Server\\Share")), 0u);
  EXPECT_EQ(IsDirectory(TEXT("")), 0u);
  EXPECT_EQ(IsDirectory(nullptr), 0u);
  // The cast makes the argument a null text pointer. Null and empty text both count as a path that
  // does not exist.
  EXPECT_FALSE(PathExists(static_cast<const WCHAR*>(nullptr)));
  EXPECT_FALSE(PathExists(TEXT("")));
}

}  // namespace
}  // namespace Orvane
