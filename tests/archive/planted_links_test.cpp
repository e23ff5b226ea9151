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

TEST_F(PlantedLinks, ExtractingOverALinkReplacesTheLinkOrRefuses) {
  Ref<IQVUnzip> unzip;
  vxtest::NewUnzip(unzip);
  ASSERT_EQ(unzip->Open(Win("source.zip").c_str(), "pw"), S_OK);
  ASSERT_TRUE(unzip->FindFirst(nullptr));
  for (const PlantedLink& link : kLinks) {
    SCOPED_TRACE(link.what);
    std::string planted = Host(std::string("c/out/") + link.linkName);
    std::filesystem::remove_all(Host("c/out"));
    Plant(link, "c/out/");
    // Without overwrite the name is taken, whether or not the link leads anywhere.
    EXPECT_EQ(unzip->ExtractToFile(Win("out\\planted.bin").c_str(), nullptr, FALSE),
              HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
    // With overwrite the link itself gives way to the extracted file.
    EXPECT_EQ(unzip->ExtractToFolder(Win("out").c_str(), TEXT("planted.bin"), nullptr, TRUE), S_OK);
    EXPECT_FALSE(std::filesystem::is_symlink(planted));
    EXPECT_EQ(GetFile(Win("out\\planted.bin")), "from the archive");
    ExpectOutsideUntouched();
  }
}

// Plants a link to the outside file at the target while the item is being
// written, as a process racing the extraction would.
struct PlantingProgress : IQVZipProgress {
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG) override {
    std::filesystem::remove(target);
    std::filesystem::create_symlink(outside, target);
    return S_OK;
  }
  std::string target, outside;
};

TEST_F(PlantedLinks, ALinkPlantedDuringTheExtractionIsReplacedNotFollowed) {
  Ref<IQVUnzip> unzip;
  vxtest::NewUnzip(unzip);
  ASSERT_EQ(unzip->Open(Win("source.zip").c_str(), "pw"), S_OK);
  ASSERT_TRUE(unzip->FindFirst(nullptr));
  PutFile(Win("out\\target.bin"), "old");
  PlantingProgress progress;
  progress.target = Host("c/out/target.bin");
  progress.outside = Host("outside/precious.txt");
  EXPECT_EQ(unzip->ExtractToFile(Win("out\\target.bin").c_str(), &progress, TRUE), S_OK);
  EXPECT_FALSE(std::filesystem::is_symlink(progress.target));
  EXPECT_EQ(GetFile(Win("out\\target.bin")), "from the archive");
  ExpectOutsideUntouched();
}

}  // namespace
}  // namespace Orvane
