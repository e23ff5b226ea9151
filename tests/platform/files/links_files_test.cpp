// Links planted where the layer creates files: creating, emptying, copying
// onto or making a folder at such a name never reaches the link's target;
// opening an existing file still follows a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "files_test_util.h"
#include "support/temp_drive.h"

namespace vxtest {
namespace {

// Plants symbolic links on the temporary C: drive and checks what the Win32 calls do when they
// meet one. Links are made and inspected with std::filesystem on host paths, while the calls under
// test get Windows names, so the layer's answers are compared with what really lies on disk. The
// set-up provides a target with known content and permissions, and skips the test where links
// cannot be made. Creating calls must be refused and leave both target and link as they were,
// reading must reach the target, and a search must describe the link itself.
class Links : public TempDriveTest {
 protected:
  void SetUp() override {
    TempDriveTest::SetUp();
    VXTEST_POSIX_LAYER_ONLY("links planted with the host's own calls, and what the layer does with them");
    // Outside every mapped drive.
    std::filesystem::create_directories(Host("outside"));
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
    // file closed before its permissions are set.
    std::ofstream(Host("outside/precious.txt")) << "precious";
    // Set outright rather than left to the umask, since a test below compares the exact bits.
    std::filesystem::permissions(Host("outside/precious.txt"), std::filesystem::perms(0644));
    PutFile(Win("source.txt"), "source");
    // Windows lets only privileged users make symbolic links, Wine none.
    std::error_code error;
    // The overload with an error code does not throw, so a host without links leads to a skip. The
    // tests use the throwing overload.
    std::filesystem::create_symlink(Host("outside/precious.txt"), Host("probe-link"), error);
    if (error) GTEST_SKIP() << "symbolic links cannot be made here: " << error.message();
    std::filesystem::remove(Host("probe-link"));
  }

  // Reads past the layer, so the check does not rest on the code under test. A file that cannot be
  // opened gives "", which fails a comparison with "precious" just as changed content does.
  std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

struct PlantedLink {
  const char* what;
  const char* linkName;  // below c/
  const char* target;    // below the temporary root
};

// The dangling row covers what content checks cannot see: a plain open with creation would follow
// the link and make its missing target, so the test also looks for that file.
const PlantedLink kLinks[] = {
    {"link to an outside file", "link.txt", "outside/precious.txt"},
    {"dangling link", "link.txt", "outside/created-through-link.txt"},
    {"link whose name differs in case", "LINK.TXT", "outside/precious.txt"},
};

TEST_F(Links, CreatingNeverWritesThroughALinkAtTheName) {
  struct Site {
    const char* what;
    std::function<bool(const WString&)> create;
  };
  const WString source = Win("source.txt");
  auto createFile = [](DWORD disposition, DWORD attributes) {
    // Captures by value, because the parameters of createFile are gone by the time a site runs.
    return [=](const WString& path) {
      UniqueHandle file(OpenForWriting(path, disposition, attributes));
      DWORD written = 0;
      // Makes an open that got through visible even when it empties nothing: with OPEN_ALWAYS
      // these 7 bytes would turn the 8 of "precious" into "archives".
      if (file.Valid()) WriteFile(file.Get(), "archive", 7, &written, nullptr);
      return file.Valid();
    };
  };
  const Site sites[] = {
      {"CREATE_NEW", createFile(CREATE_NEW, FILE_ATTRIBUTE_NORMAL)},
      {"CREATE_ALWAYS", createFile(CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL)},
      {"CREATE_ALWAYS read-only hidden", createFile(CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)},
      {"OPEN_ALWAYS", createFile(OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL)},
      {"TRUNCATE_EXISTING", createFile(TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL)},
      {"CopyFileW over", [&](const WString& path) { return CopyFileW(source.c_str(), path.c_str(), FALSE) != FALSE; }},
      {"CopyFileW new", [&](const WString& path) { return CopyFileW(source.c_str(), path.c_str(), TRUE) != FALSE; }},
      {"CreateDirectoryW", [](const WString& path) { return CreateDirectoryW(path.c_str(), nullptr) != FALSE; }},
  };
  for (const PlantedLink& link : kLinks) {
    for (const Site& site : sites) {
      SCOPED_TRACE(std::string(link.what) + ", " + site.what);
      std::string linkPath = Host(std::string("c/") + link.linkName);
      // Removes the link, not its target. create_symlink throws when the name is taken, and the
      // previous site leaves its link behind.
      std::filesystem::remove(linkPath);
      std::filesystem::create_symlink(Host(link.target), linkPath);

      EXPECT_FALSE(site.create(Win("link.txt")));
      EXPECT_EQ(ReadHost(Host("outside/precious.txt")), "precious");
      EXPECT_EQ(PermissionsOf(Host("outside/precious.txt")), std::filesystem::perms(0644));
      EXPECT_FALSE(std::filesystem::exists(Host("outside/created-through-link.txt")));
      // is_symlink looks at the link itself, so a call that swapped the link for a plain file
      // fails here although the target is unharmed.
      EXPECT_TRUE(std::filesystem::is_symlink(linkPath));
    }
  }
}

// CREATE_NEW fails on any taken name, link or not. CREATE_ALWAYS may normally replace what is
// there, so its refusal has an error of its own.
TEST_F(Links, RefusalsTellWhy) {
  std::filesystem::create_symlink(Host("outside/precious.txt"), Host("c/link.txt"));
  UniqueHandle created(OpenForWriting(Win("link.txt"), CREATE_NEW));
  EXPECT_FALSE(created.Valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));  // the name is taken
  UniqueHandle replaced(OpenForWriting(Win("link.txt"), CREATE_ALWAYS));
  EXPECT_FALSE(replaced.Valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_RESOLVE_FILENAME));
}

TEST_F(Links, OpeningAnExistingFileFollowsALink) {
  std::filesystem::create_symlink(Host("outside/precious.txt"), Host("c/link.txt"));
  UniqueHandle file(OpenForReading(Win("link.txt")));
  ASSERT_TRUE(file.Valid());
  char buffer[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr));
  // Built from the count, so the number of bytes read is checked along with the text.
  EXPECT_EQ(std::string(buffer, read), "precious");
}

TEST_F(Links, SearchesListLinksAsReparsePoints) {
  std::filesystem::create_directories(Host("outside/folder"));
  std::filesystem::create_symlink(Host("outside/precious.txt"), Host("c/to-file"));
  std::filesystem::create_symlink(Host("outside/missing"), Host("c/to-nothing"));
  // On POSIX this makes the same kind of link as create_symlink, so the directory bit expected
  // below has to come from the target. A link to nothing is listed as a file.
  std::filesystem::create_directory_symlink(Host("outside/folder"), Host("c/to-folder"));
  struct Case {
    const char* name;
    DWORD attributes;
    DWORD tag;
  } cases[] = {
      {"to-file", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK},
      {"to-nothing", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK},
      {"to-folder", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK},
      {"source.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(Win(c.name).c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    EXPECT_EQ(data.dwFileAttributes, c.attributes);
    // For a reparse point this field holds the tag. The plain file expects 0 here.
    EXPECT_EQ(data.dwReserved0, c.tag);
  }
}

}  // namespace
}  // namespace vxtest
