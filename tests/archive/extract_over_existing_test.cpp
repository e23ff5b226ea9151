// Extraction onto a file that exists: the file is replaced only by a whole,
// intact item, and any failure leaves it as it was, with nothing left beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "archive/archive_test_support.h"
#include "archive/zip_times.h"
#include "common/unique_handle.h"
#include "platform/fault.h"

namespace Orvane {
namespace {

using vxtest::Ref;
using vxtest::ZipBuilder;

// Extracts items of archives built on the spot to c/out and then compares content, attributes and
// the folder's listing with what was there before. The fixture holds one reader and one
// 200000-byte sample for each test. PutPrecious and ExpectPreciousUntouched form a pair: the first
// records the attributes the second compares, so it has to run first. Failures come from damaged
// headers, a wrong password or a platform call made to fail.
class ExtractOverExisting : public vxtest::ArchiveTest {
 protected:
  void SetUp() override {
    vxtest::ArchiveTest::SetUp();
    vxtest::NewUnzip(unzip_);
    content_ = vxtest::SampleContent(200000);
  }
  void TearDown() override {
    // Released before the base class takes the drive down, since the reader may still hold an
    // archive open there.
    unzip_.Reset();
    // A test that leaves early through a failed ASSERT may leave a fault armed, which must not
    // reach the next test.
    vxplat::ClearFaults();
    vxtest::ArchiveTest::TearDown();
  }

  // The names in c/out, to see that nothing is left beside the target.
  std::set<std::string> NamesInOut() const {
    // A set, because directory_iterator promises no order. The iterator throws if c/out does not
    // exist, so the folder has to be made first.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Host("c/out"))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  // The hidden attribute sets the file apart from a newly made one. The attributes are read back
  // rather than assumed, because the system may add bits of its own.
  void PutPrecious() {
    PutFile(Win("out\\precious.bin"), "the user's own file");
    ASSERT_TRUE(SetFileAttributesW(Win("out\\precious.bin").c_str(), FILE_ATTRIBUTE_HIDDEN));
    preciousAttributes_ = GetFileAttributesW(Win("out\\precious.bin").c_str());
  }
  void ExpectPreciousUntouched() {
    EXPECT_EQ(GetFile(Win("out\\precious.bin")), "the user's own file");
    EXPECT_EQ(GetFileAttributesW(Win("out\\precious.bin").c_str()), preciousAttributes_);
    // The exact set of names also catches a temporary file left behind under a name this test does
    // not know.
    EXPECT_EQ(NamesInOut(), std::set<std::string>{"precious.bin"});
  }

  Ref<IQVUnzip> unzip_;
  std::string content_;
  DWORD preciousAttributes_ = 0;
};

TEST_F(ExtractOverExisting, AFailedExtractionLeavesTheTargetAsItWas) {
  ZipBuilder damaged;
  ZipBuilder::Entry badCrc{"bad-crc.bin", content_, 8};
  // The data itself is sound and inflates fully; just the announced checksum differs, so the
  // failure comes after the last byte.
  badCrc.overrideCrc = true;
  badCrc.crc = 0x12345678;
  damaged.Add(badCrc);
  ZipBuilder::Entry truncated{"truncated.bin", content_, 0};
  truncated.overrideSize = true;
  truncated.size = static_cast<uint32_t>(content_.size() + 1000);  // announces more than there is
  damaged.Add(truncated);
  damaged.Add({"method99.bin", content_, 99});
  damaged.Add({"good.bin", content_, 8});
  PutFile(Win("damaged.zip"), damaged.Build());
  {
    // The scope releases the writer, which has no closing call here, before the archive is read
    // back below.
    Ref<IQVZip> zip;
    vxtest::NewZip(zip);
    ASSERT_EQ(zip->Create(Win("encrypted.zip").c_str(), "right", nullptr), S_OK);
    ASSERT_EQ(zip->AddBuffer(content_.data(), static_cast<ULONG>(content_.size()), TEXT("good.bin"), nullptr), S_OK);
  }
  std::string wrong = vxtest::WrongPasswordFor(GetFile(Win("encrypted.zip")));

  struct Case {
    const char* what;
    const char* archive;
    std::string password;
    const char* item;
    const char* fault;  // a platform call made to fail, or null
  } cases[] = {
      {"wrong password", "encrypted.zip", wrong, "good.bin", nullptr},
      {"CRC-32 mismatch", "damaged.zip", "", "bad-crc.bin", nullptr},
      {"truncated item", "damaged.zip", "", "truncated.bin", nullptr},
      {"unknown method", "damaged.zip", "", "method99.bin", nullptr},
      {"disk full", "damaged.zip", "", "good.bin", "WriteFile"},
      {"rename refused", "encrypted.zip", "right", "good.bin", "MoveFileExW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fault != nullptr && !vxplat::FaultsAvailable()) continue;  // the seam is POSIX only
    // Put anew in each round, because the end of the round takes the hidden attribute away.
    PutPrecious();
    ASSERT_EQ(unzip_->Open(Win(c.archive).c_str(), c.password.c_str()), S_OK);
    ASSERT_TRUE(unzip_->FindFirst(W(c.item).c_str()));
    // Armed after Open and FindFirst, so that the fault strikes the extraction and not its
    // preparation. The caller still sees E_FAIL, not the disk-full code.
    if (c.fault != nullptr) vxplat::FailNext(c.fault, ERROR_DISK_FULL);
    EXPECT_EQ(unzip_->ExtractToFile(Win("out\\precious.bin").c_str(), nullptr, TRUE), E_FAIL);
    // Disarmed before the checks, so that a fault not used up cannot strike their own file calls.
    vxplat::ClearFaults();
    ExpectPreciousUntouched();
    if (c.fault == nullptr) {
      EXPECT_EQ(unzip_->ExtractToFolder(Win("out").c_str(), TEXT("precious.bin"), nullptr, TRUE), E_FAIL);
      ExpectPreciousUntouched();
    }
    // Windows refuses to recreate a hidden file when the new attributes do not include hidden, so
    // the next PutPrecious needs a normal one.
    SetFileAttributesW(Win("out\\precious.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST_F(ExtractOverExisting, AWholeItemReplacesTheTargetWithItsAttributesAndTimes) {
  ZipBuilder builder;
  ZipBuilder::Entry item{"item.bin", content_, 8};
  item.externalAttributes = 0x21;  // read-only and archive
  builder.Add(item);
  PutFile(Win("a.zip"), builder.Build());
  PutPrecious();
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), nullptr), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  ASSERT_EQ(unzip_->ExtractToFile(Win("out\\precious.bin").c_str(), nullptr, TRUE), S_OK);
  EXPECT_EQ(GetFile(Win("out\\precious.bin")), content_);
  // Compared whole, not bit by bit: 0x21 is 0x01 | 0x20, and the old file's hidden bit must be
  // gone.
  EXPECT_EQ(GetFileAttributesW(Win("out\\precious.bin").c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(NamesInOut(), std::set<std::string>{"precious.bin"});
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(Win("out\\precious.bin").c_str(), GetFileExInfoStandard, &data));
  FILETIME dos;
  ASSERT_TRUE(DosToFileTime(0x5A21, 0x6000, dos));
  // Compared in whole seconds, so finer digits of the file system do not matter. The two DOS
  // values are the defaults of ZipBuilder::Entry.
  EXPECT_EQ(FileTimeToUnixSeconds(data.ftLastWriteTime), FileTimeToUnixSeconds(dos));
  // A read-only file cannot be deleted on Windows, which would hinder the cleanup of the drive.
  SetFileAttributesW(Win("out\\precious.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(ExtractOverExisting, ATargetThatDidNotExistKeepsWhatAFailedExtractionWrote) {
  ZipBuilder builder;
  ZipBuilder::Entry badCrc{"bad-crc.bin", content_, 8};
  badCrc.overrideCrc = true;
  badCrc.crc = 0x12345678;
  builder.Add(badCrc);
  PutFile(Win("a.zip"), builder.Build());
  // No existing file is put here, so the folder that NamesInOut lists is made by hand.
  std::filesystem::create_directories(Host("c/out"));
  ASSERT_EQ(unzip_->Open(Win("a.zip").c_str(), nullptr), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  EXPECT_EQ(unzip_->ExtractToFile(Win("out\\new.bin").c_str(), nullptr, TRUE), E_FAIL);
  EXPECT_EQ(GetFile(Win("out\\new.bin")), content_);  // all of it was written before the check
  EXPECT_EQ(NamesInOut(), std::set<std::string>{"new.bin"});

  // A wrong password is found before anything is made on disk.
  {
    Ref<IQVZip> zip;
    vxtest::NewZip(zip);
    ASSERT_EQ(zip->Create(Win("encrypted.zip").c_str(), "right", nullptr), S_OK);
    ASSERT_EQ(zip->AddBuffer("data", 4, TEXT("x.bin"), nullptr), S_OK);
  }
  std::string wrong = vxtest::WrongPasswordFor(GetFile(Win("encrypted.zip")));
  ASSERT_EQ(unzip_->Open(Win("encrypted.zip").c_str(), wrong.c_str()), S_OK);
  ASSERT_TRUE(unzip_->FindFirst(nullptr));
  // The target lies in a folder that does not exist yet; its absence afterwards shows that not
  // even the path was prepared.
  EXPECT_EQ(unzip_->ExtractToFile(Win("out\\deeper\\never.bin").c_str(), nullptr, TRUE), E_FAIL);
  EXPECT_FALSE(std::filesystem::exists(Host("c/out/deeper")));
}

}  // namespace
}  // namespace Orvane
