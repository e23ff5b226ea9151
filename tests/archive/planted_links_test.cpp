// Links planted at the names where the archive objects create files: an
// archive being created and a file being extracted never reach the link's
// target, whether it exists outside every drive, is missing, or stands under
// a name that differs only in case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "archive/archive_test_support.h"

namespace Orvane {
namespace {

using vxtest::Ref;

struct PlantedLink {
  const char* what;
  const char* linkName;  // below c/
  const char* target;    // below the temporary root
};

const PlantedLink kLinks[] = {
    {"link to an outside file", "planted.bin", "outside/precious.txt"},
    {"dangling link", "planted.bin", "outside/created-through-link.txt"},
    {"link whose name differs in case", "PLANTED.BIN", "outside/precious.txt"},
};

class PlantedLinks : public vxtest::ArchiveTest {
 protected:
  void SetUp() override {
    vxtest::ArchiveTest::SetUp();
#if defined(_WIN32)
    GTEST_SKIP() << "links are planted with the host's own calls; the Windows leg runs the system's CreateFileW";
#endif
    std::filesystem::create_directories(Host("outside"));
    std::ofstream(Host("outside/precious.txt")) << "precious";
    Ref<IQVZip> zip;
    vxtest::NewZip(zip);
    ASSERT_EQ(zip->Create(Win("source.zip").c_str(), "pw", nullptr), S_OK);
    ASSERT_EQ(zip->AddBuffer("from the archive", 16, TEXT("item.bin"), nullptr), S_OK);
  }

  void Plant(const PlantedLink& link, const std::string& folder = "c/") {
    std::string path = Host(folder + link.linkName);
    std::filesystem::create_directories(Host(folder));
    std::filesystem::remove(path);
    std::filesystem::create_symlink(Host(link.target), path);
  }

  // The link's target as it was, and nothing created through the link.
  void ExpectOutsideUntouched() {
    std::ifstream in(Host("outside/precious.txt"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
    EXPECT_FALSE(std::filesystem::exists(Host("outside/created-through-link.txt")));
  }
};

TEST_F(PlantedLinks, CreatingAnArchiveOverALinkFails) {
  for (const PlantedLink& link : kLinks) {
    SCOPED_TRACE(link.what);
    Plant(link);
    Ref<IQVZip> zip;
    vxtest::NewZip(zip);
    EXPECT_EQ(zip->Create(Win("planted.bin").c_str(), "pw", nullptr), E_FAIL);
    zip.Reset();
    ExpectOutsideUntouched();
    EXPECT_TRUE(std::filesystem::is_symlink(Host(std::string("c/") + link.linkName)));
  }
}

}  // namespace
}  // namespace Orvane
