// The Windows namespace on POSIX: drive letters, Z:, "\\?\", UNC, relative
// paths and both separators, and the lookup that ignores the case of names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "files_test_util.h"
#include "support/temp_drive.h"

#if !defined(_WIN32)
#include "platform/native.h"
#include "platform/posix/namespace.h"

namespace vxtest {
namespace {

class Namespace : public TempDriveTest {
 protected:
  void SetUp() override {
    TempDriveTest::SetUp();
    std::filesystem::create_directories(Host("c/a"));
    PutFile(Win("a\\b.txt"), "b");
  }
  // ResolvePath's answer: the host path, or "error N".
  std::string Resolve(const WString& path, vxplat::Resolve mode = vxplat::Resolve::ForCreate) {
    std::string host;
    DWORD error = 0;
    if (!vxplat::ResolvePath(path.c_str(), mode, host, error)) return "error " + std::to_string(error);
    return host;
  }
};

TEST_F(Namespace, WindowsPathsMapToHostPaths) {
  const std::string root = Host("");
  struct Case {
    WString path;
    std::string expected;
  } cases[] = {
      {W("C:\\a\\b.txt"), Host("c/a/b.txt")},
      {W("c:/a/b.txt"), Host("c/a/b.txt")},                              // '/' separators, lower-case drive
      {W("C:\\a\\\\b.txt"), Host("c/a/b.txt")},                          // doubled separator
      {W("\\\\?\\C:\\a\\b.txt"), Host("c/a/b.txt")},                     // long-path prefix
      {W("C:\\a\\.\\x\\..\\b.txt"), Host("c/a/b.txt")},                  // "." and ".." textually
      {W("C:\\..\\..\\a\\b.txt"), Host("c/a/b.txt")},                    // never above the drive's root
      {W("C:\\"), Host("c")},                                            // the root itself
      {W("D:\\new.txt"), Host("d/new.txt")},                             // second drive
      {W("Z:") + W(root.c_str()) + W("/c/a/b.txt"), Host("c/a/b.txt")},  // Z: is the host's root
      {W(root.c_str()) + W("/c/a/b.txt"), Host("c/a/b.txt")},            // a host path lies on Z:
      {W("Q:\\x"), "error 3"},                                           // unmapped drive
      {W("\\\\server\\share\\x"), "error 53"},                           // no server to reach
      {W("\\\\?\\UNC\\server\\share\\x"), "error 53"},
      {W("C:\\missing\\x.txt"), "error 3"},  // folder on the way missing
      {W("C:\\a\\b.txt\\x"), "error 3"},     // a file on the way
      {W("C:\\a\\b|c.txt"), "error 123"},    // not a Windows name
      {W(""), "error 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Resolve(c.path), c.expected) << std::string(c.path.begin(), c.path.end());
  }
  EXPECT_EQ(Resolve(W("C:\\a\\missing.txt"), vxplat::Resolve::Existing), "error 2");
  EXPECT_EQ(Resolve(W("C:\\a\\missing.txt")), Host("c/a/missing.txt"));
}

// A path that exists as written is taken with one look at the whole path;
// any other goes name by name. Both routes must give the same answers: the
// names found ignoring case, links on the way, a file where a folder is
// wanted, and the attributes of what was found.
TEST_F(Namespace, PathsAsWrittenAndNameByNameAgree) {
  namespace fs = std::filesystem;
  fs::create_directories(Host("c/Real/Sub"));
  PutFile(Win("Real\\Sub\\x.txt"), "x");
  fs::create_directory_symlink(Host("c/Real"), Host("c/link"));
  fs::create_symlink(Host("c/missing"), Host("c/a/dangling"));
  fs::create_symlink(Host("c/a/b.txt"), Host("c/a/to-file"));
  using Mode = vxplat::Resolve;
  struct Case {
    const char* path;
    Mode mode;
    std::string expected;
  } cases[] = {
      {"a\\b.txt", Mode::Existing, Host("c/a/b.txt")},
      {"a\\B.TXT", Mode::Existing, Host("c/a/b.txt")},  // the last name differs in case
      {"A\\b.txt", Mode::Existing, Host("c/a/b.txt")},  // a folder on the way differs
      {"real\\SUB\\X.txt", Mode::Existing, Host("c/Real/Sub/x.txt")},
      {"link\\Sub\\x.txt", Mode::Existing, Host("c/link/Sub/x.txt")},  // a link to a folder on the way
      {"LINK\\sub\\x.txt", Mode::Existing, Host("c/link/Sub/x.txt")},
      {"a\\dangling", Mode::Existing, Host("c/a/dangling")},  // the link itself is there
      {"a\\to-file\\x", Mode::ForCreate, "error 3"},          // a link to a file on the way
      {"a\\b.txt\\", Mode::Existing, "error 123"},            // a file named as a folder
      {"a\\B.TXT\\", Mode::Existing, "error 123"},
      {"real\\", Mode::Existing, Host("c/Real")},
      {"a\\new.txt", Mode::ForCreate, Host("c/a/new.txt")},
      {"A\\new.txt", Mode::ForCreate, Host("c/a/new.txt")},
      {"a\\new.txt", Mode::Existing, "error 2"},
      {"missing\\b|c.txt", Mode::ForCreate, "error 3"},  // the missing folder is met first
      {"a\\b|c.txt", Mode::Existing, "error 123"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(Win(c.path), c.mode), c.expected) << c.path;

  // GetFileAttributesW reads the attributes kept beside the file on either route.
  ASSERT_TRUE(SetFileAttributesW(Win("Real\\Sub\\x.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
  EXPECT_EQ(GetFileAttributesW(Win("Real\\Sub\\x.txt").c_str()), kept);
  EXPECT_EQ(GetFileAttributesW(Win("REAL\\sub\\X.TXT").c_str()), kept);
  EXPECT_EQ(GetFileAttributesW(Win("link\\Sub\\x.txt").c_str()), kept);
  EXPECT_EQ(GetFileAttributesW(Win("Real\\Sub").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  SetLastError(0);
  EXPECT_EQ(GetFileAttributesW(Win("a\\dangling").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetFileAttributesW(Win("Real\\Sub\\x.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Namespace, RelativePathsLieBelowTheCurrentFolder) {
  ASSERT_TRUE(SetCurrentDirectoryW(Win("a").c_str()));
  WCHAR buffer[MAX_PATH];
  ASSERT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), Win("a").size());
  EXPECT_EQ(WString(buffer), Win("a"));
  EXPECT_EQ(Resolve(W("b.txt")), Host("c/a/b.txt"));
  EXPECT_EQ(Resolve(W(".\\..\\a\\b.txt")), Host("c/a/b.txt"));
  EXPECT_EQ(Resolve(W("\\top.txt")), Host("c/top.txt"));  // rooted: the current folder's drive
  EXPECT_EQ(Resolve(W("C:b.txt")), Host("c/a/b.txt"));    // drive-relative, current folder on C:
  EXPECT_EQ(Resolve(W("D:y.txt")), Host("d/y.txt"));      // another drive: below its root
  EXPECT_EQ(GetFile(W("b.txt")), "b");
}

TEST_F(Namespace, MappingsAreReadOnEveryCall) {
  SetVariable("VXBAK_DRIVES", ("C=" + Host("d") + "/").c_str());  // a trailing slash is fine
  EXPECT_EQ(Resolve(W("C:\\x")), Host("d/x"));
  SetVariable("VXBAK_DRIVES", ("Z=" + Host("c")).c_str());
  EXPECT_EQ(Resolve(W("Z:\\a\\b.txt")), Host("c/a/b.txt"));
  EXPECT_EQ(Resolve(W("C:\\x")), "error 3");
}

TEST_F(Namespace, HostPathsInWindowsForm) {
  struct Case {
    std::string host;
    WString expected;
  } cases[] = {
      {Host("c/a/b.txt"), W("C:\\a\\b.txt")},
      {Host("c"), W("C:\\")},
      {Host("c/"), W("C:\\")},
      {Host("d/x"), W("D:\\x")},
      {"/usr/lib", W("Z:\\usr\\lib")},
      {"/", W("Z:\\")},
  };
  for (const auto& c : cases) EXPECT_EQ(vxplat::HostToWindowsPath(c.host), c.expected) << c.host;
  // The longest mapping wins when one drive lies inside another.
  SetVariable("VXBAK_DRIVES", ("C=" + Host("c") + ";E=" + Host("c/a")).c_str());
  EXPECT_EQ(vxplat::HostToWindowsPath(Host("c/a/b.txt")), W("E:\\b.txt"));
  // Outside every drive (Z: mapped elsewhere), still in Z: form.
  SetVariable("VXBAK_DRIVES", ("Z=" + Host("c")).c_str());
  EXPECT_EQ(vxplat::HostToWindowsPath("/usr/lib"), W("Z:\\usr\\lib"));
}

TEST_F(Namespace, NativePathNeedsOnlyTheFolder) {
  std::string native;
  ASSERT_TRUE(vxplat::NativePath(Win("A\\new.db").c_str(), native));
  EXPECT_EQ(native, Host("c/a/new.db"));
  EXPECT_FALSE(vxplat::NativePath(Win("missing\\new.db").c_str(), native));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Names match as on NTFS: exactly first, else ignoring the case of ASCII
// letters; creating under a differently cased name reuses the existing one.
TEST_F(Namespace, LookupIgnoresCase) {
  PutFile(Win("Dir\\File.TXT"), "original");
  EXPECT_EQ(GetFile(Win("DIR\\file.txt")), "original");
  EXPECT_EQ(Resolve(Win("dir\\FILE.txt"), vxplat::Resolve::Existing), Host("c/Dir/File.TXT"));

  PutFile(Win("dir\\FILE.txt"), "replaced");  // CREATE_ALWAYS under another case
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Host("c/Dir"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"File.TXT"});
  EXPECT_EQ(GetFile(Win("Dir\\File.TXT")), "replaced");

  EXPECT_TRUE(CreateDirectoryW(Win("dir\\Sub").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(Win("DIR\\SUB").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  // Of two names that differ only in case, an exact match wins, else the
  // first in sorted order.
  PutFile(Win("twins\\ab"), "lower");
  std::filesystem::copy_file(Host("c/twins/ab"), Host("c/twins/AB"));
  PutFile(Win("twins\\AB"), "upper");
  EXPECT_EQ(GetFile(Win("twins\\ab")), "lower");
  EXPECT_EQ(GetFile(Win("twins\\AB")), "upper");
  EXPECT_EQ(GetFile(Win("twins\\Ab")), "upper");
}

// A large folder is read once and then followed through change
// notifications: what other processes create, remove, rename or replace
// behind the layer's back is seen at the next lookup all the same.
TEST_F(Namespace, LargeFoldersFollowChangesMadeElsewhere) {
  namespace fs = std::filesystem;
  auto touch = [](const std::string& path) { std::ofstream(path) << "x"; };
  auto fill = [&](const std::string& folder, const char* prefix) {
    fs::create_directories(folder);
    for (int i = 0; i < 600; ++i) touch(folder + "/" + prefix + std::to_string(i) + ".zqb");
  };
  auto found = [&](const char* name) {
    return Resolve(Win((std::string("big\\") + name).c_str()), vxplat::Resolve::Existing);
  };
  fill(Host("c/big"), "entry-");

  EXPECT_EQ(found("ENTRY-7.ZQB"), Host("c/big/entry-7.zqb"));  // the folder is read here
  EXPECT_EQ(found("LATER.ZQB"), "error 2");
  ASSERT_EQ(std::system(("touch '" + Host("c/big/Later.zqb") + "'").c_str()), 0);  // another process
  EXPECT_EQ(found("LATER.ZQB"), Host("c/big/Later.zqb"));
  fs::rename(Host("c/big/entry-8.zqb"), Host("c/big/Moved.zqb"));
  EXPECT_EQ(found("ENTRY-8.ZQB"), "error 2");
  EXPECT_EQ(found("moved.zqb"), Host("c/big/Moved.zqb"));
  fs::remove(Host("c/big/Later.zqb"));
  EXPECT_EQ(found("later.zqb"), "error 2");

  // Of two names that differ only in case, the first in sorted order, until
  // it goes.
  touch(Host("c/big/twin.zqb"));
  touch(Host("c/big/Twin.zqb"));
  EXPECT_EQ(found("TWIN.ZQB"), Host("c/big/Twin.zqb"));
  fs::remove(Host("c/big/Twin.zqb"));
  EXPECT_EQ(found("TWIN.ZQB"), Host("c/big/twin.zqb"));

  // Another folder put at the same path.
  fs::rename(Host("c/big"), Host("c/old-big"));
  fill(Host("c/big"), "other-");
  EXPECT_EQ(found("ENTRY-7.ZQB"), "error 2");
  EXPECT_EQ(found("OTHER-7.ZQB"), Host("c/big/other-7.zqb"));
  fs::remove_all(Host("c/big"));
  EXPECT_EQ(found("OTHER-7.ZQB"), "error 3");
}

}  // namespace
}  // namespace vxtest
#endif
