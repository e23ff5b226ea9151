// Archives built to produce far more than they hold: items that share their
// data are refused when the archive is opened, and an item never yields more
// than its declared size.
#include <gtest/gtest.h>

#include "archive/archive_test_support.h"
#include "common/unique_handle.h"

namespace Orvane {
namespace {

using vxtest::Ref;
using vxtest::ZipBuilder;

class ArchiveBombs : public vxtest::ArchiveTest {
 protected:
  void SetUp() override {
    vxtest::ArchiveTest::SetUp();
    vxtest::NewUnzip(unzip_);
  }
  void TearDown() override {
    unzip_.Reset();
    vxtest::ArchiveTest::TearDown();
  }
  Ref<IQVUnzip> unzip_;
};

TEST_F(ArchiveBombs, ItemsWhoseDataOverlapAreRefused) {
  const std::string content = vxtest::SampleContent(50000);
  // Many central entries naming one local header and its stream.
  ZipBuilder shared;
  shared.Add({"a", content, 8});
  for (const char* name : {"b", "c", "d", "e"}) {
    ZipBuilder::Entry again{name, content, 8};
    again.centralOnlyAt = 0;
    shared.Add(again);
  }
  // A stored item whose data hold the local header and data of the next item.
  ZipBuilder inner;
  inner.Add({"inner", content, 8});
  std::string innerBytes = inner.Build();
  vxtest::ZipLayout innerLayout = vxtest::ParseZip(innerBytes);
  ASSERT_TRUE(innerLayout.valid) << innerLayout.error;
  ZipBuilder nested;
  nested.Add({"outer", innerBytes.substr(0, innerLayout.directoryOffset), 0});
  ZipBuilder::Entry quoted{"inner", content, 8};
  quoted.centralOnlyAt = 30 + 5;  // just after the outer item's local header
  nested.Add(quoted);
  // Sound neighbours: the same items one after the other.
  ZipBuilder apart;
  apart.Add({"a", content, 8});
  apart.Add({"b", content, 8});
  apart.Add({"empty", ""});

  struct Case {
    const char* what;
    const ZipBuilder& builder;
    HRESULT opened;
  } cases[] = {
      {"one stream for five items", shared, E_FAIL},
      {"an item inside another", nested, E_FAIL},
      {"items side by side", apart, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutFile(Win("bomb.zip"), c.builder.Build());
    EXPECT_EQ(unzip_->Open(Win("bomb.zip").c_str(), nullptr), c.opened);
    EXPECT_EQ(unzip_->IsEnd(), TRUE);
  }
}

TEST_F(ArchiveBombs, AnItemNeverYieldsMoreThanItsDeclaredSize) {
  const std::string content = vxtest::SampleContent(80000);
  const std::string declared = content.substr(0, 30000);
  ZipBuilder builder;
  for (uint16_t method : {8, 0}) {
    // The headers announce the first part, with its CRC-32; the data hold all.
    ZipBuilder::Entry longer{method == 8 ? "deflated.bin" : "stored.bin", content, method};
    longer.overrideSize = longer.overrideCrc = true;
    longer.size = static_cast<uint32_t>(declared.size());
    longer.crc = vxtest::Crc32Of(declared);
    builder.Add(longer);
  }
  PutFile(Win("longer.zip"), builder.Build());
  ASSERT_EQ(unzip_->Open(Win("longer.zip").c_str(), nullptr), S_OK);
  for (const char* name : {"deflated.bin", "stored.bin"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(unzip_->FindFirst(W(name).c_str()));
    std::string buffer(content.size(), '\0');
    EXPECT_EQ(unzip_->ExtractToBuffer(buffer.data(), static_cast<ULONG>(buffer.size()), nullptr), E_FAIL);
    EXPECT_EQ(unzip_->ExtractToFile(Win("out.bin").c_str(), nullptr, TRUE), E_FAIL);
    UniqueHandle target(CreateFileW(Win("handle.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ(unzip_->ExtractToHandle(target.Get(), nullptr), E_FAIL);
    EXPECT_LE(GetFileSize(target.Get(), nullptr), declared.size());
  }
}

}  // namespace
}  // namespace Orvane
