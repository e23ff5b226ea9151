// Storing the info document into a real archive and loading it back.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive_test_support.h"
#include "json/qvjson.h"
#include "record/info_document.h"
#include "support/temp_drive.h"

namespace Orvane {
namespace {

constexpr char kPassword[] = "{3F7B2C19-D4E6-4A8B-B5C1-9E0F6D2A7B34}";

// Archive and Load meet at one fixed file, a.zqb, so a test can write an archive again and load
// the new one. The bytes go in as given, which lets a test store text that InfoWriter would not
// produce.
class InfoEntry : public vxtest::TempDriveTest {
 protected:
  BackupRecordWithPath Sample() {
    BackupRecordWithPath record;
    InitBackupRecordWithPath(record);
    // Latin-1 letters are escaped by the writer; letters from U+0100 up are stored as UTF-8.
    record.path = TEXT("\\\\?\\c:\\d\u00e9\u0160\\x.exe");
    CopyBoundedText(record.record.path, record.path.c_str());
    CopyBoundedText(record.record.file, TEXT("x.exe"));
    CopyBoundedText(record.record.trojan_name, TEXT("Trojan"));
    record.record.level = 3;
    record.record.crc32 = 0xCBF43926;
    record.record.md5[0] = 0xd4;
    return record;
  }
  // Writes an archive with the given entries (name, bytes) under the password.
  void Archive(const std::vector<std::pair<const WCHAR*, std::string>>& entries, const char* password = kPassword) {
    vxtest::Ref<IQVZip> zip;
    vxtest::NewZip(zip);
    // Create has to succeed over an archive left by an earlier call, since the tests below call
    // Archive in a loop.
    ASSERT_EQ(zip->Create(Win("a.zqb").c_str(), password, nullptr), S_OK);
    for (const auto& [name, bytes] : entries) {
      ASSERT_EQ(zip->AddBuffer(bytes.data(), static_cast<ULONG>(bytes.size()), name, nullptr), S_OK);
    }
  }
  HRESULT Load(BackupRecordWithPath& record, const char* password = kPassword) {
    vxtest::Ref<IQVUnzip> unzip;
    vxtest::NewUnzip(unzip);
    EXPECT_EQ(unzip->Open(Win("a.zqb").c_str(), password), S_OK);
    // No entry is selected here: LoadInfoEntry has to find the info entry by itself. Its result is
    // returned unchecked so that callers can expect failures.
    return LoadInfoEntry(unzip.Get(), record);
  }
};

TEST_F(InfoEntry, StoredBytesAreTheCompactTextInUtf8) {
  BackupRecordWithPath source = Sample();
  {
    // The inner block drops the writer's reference before the same file is opened for reading.
    vxtest::Ref<IQVZip> zip;
    vxtest::NewZip(zip);
    ASSERT_EQ(zip->Create(Win("a.zqb").c_str(), kPassword, nullptr), S_OK);
    ASSERT_EQ(StoreInfoEntry(zip.Get(), source), S_OK);
  }
  vxtest::Ref<IQVUnzip> unzip;
  vxtest::NewUnzip(unzip);
  ASSERT_EQ(unzip->Open(Win("a.zqb").c_str(), kPassword), S_OK);
  // FindFirst selects the entry that GetItemSize and ExtractToBuffer then work on, as neither
  // takes a name.
  ASSERT_TRUE(unzip->FindFirst(TEXT("pack.info.ovzip")));
  ULONGLONG size = 0;
  ASSERT_EQ(unzip->GetItemSize(&size), S_OK);
  std::string stored(static_cast<size_t>(size), '\0');
  ASSERT_EQ(unzip->ExtractToBuffer(stored.data(), static_cast<ULONG>(size), nullptr), S_OK);

  QvJson::Document document;
  InfoWriter(source, document);
  WString text = document.ToText();
  std::string expected;
  // The first call only measures and the second converts. Because the length is passed explicitly,
  // no terminating zero is counted or written.
  int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  expected.resize(static_cast<size_t>(length));
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), expected.data(), length, nullptr, nullptr);
  EXPECT_EQ(stored, expected);  // no byte-order mark, no terminating zero
  // U+00E9 appears as the six ASCII characters of its escape, while U+0160 appears as its two
  // UTF-8 bytes, C5 A0.
  EXPECT_NE(stored.find("d\\u00e9\xc5\xa0"), std::string::npos);

  BackupRecordWithPath back;
  // The same reader is used again after its entry was extracted, so loading must not depend on a
  // fresh cursor.
  ASSERT_EQ(LoadInfoEntry(unzip.Get(), back), S_OK);
  EXPECT_EQ(back.path, source.path);
  EXPECT_EQ(std::memcmp(&back.record, &source.record, sizeof back.record), 0);
}

TEST_F(InfoEntry, SizeLimit) {
  const std::string head = "{\"upload\":{\"level\":9}}";
  // The limit is inclusive: 0x100000 is 1,048,576 bytes, and one byte more is refused. The 22
  // bytes of the object are padded with 1,048,554 spaces for the first case.
  struct Case {
    size_t size;
    HRESULT result;
  } cases[] = {{0x100000, S_OK}, {0x100001, E_FAIL}};
  for (const auto& c : cases) {
    std::string document = head + std::string(c.size - head.size(), ' ');  // text after the object is ignored
    Archive({{TEXT("pack.info.ovzip"), document}});
    BackupRecordWithPath record;
    InitBackupRecordWithPath(record);
    EXPECT_EQ(Load(record), c.result) << c.size;
    if (c.result == S_OK) {
      EXPECT_EQ(record.record.level, 9);
    }
  }
}

TEST_F(InfoEntry, FailuresLeaveTheRecordAlone) {
  struct Case {
    std::vector<std::pair<const WCHAR*, std::string>> entries;
    const char* password;
    HRESULT result;
  } cases[] = {
      {{{TEXT("pack.ovzip"), "data"}}, kPassword, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {{{TEXT("pack.info.ovzip"), "[1,2]"}}, kPassword, E_FAIL},      // the top must be an object
      {{{TEXT("pack.info.ovzip"), "not json"}}, kPassword, E_FAIL},
      {{{TEXT("pack.info.ovzip"), "{\"upload\":{}}"}}, "other password", E_FAIL},  // the reader's failure
  };
  for (const auto& c : cases) {
    // The entry is written with the case's password but Load uses the default one. Opening with
    // the wrong password still succeeds, so in the last case the failure appears only when the
    // entry is read.
    Archive(c.entries, c.password);
    BackupRecordWithPath record;
    // A level of four 0x5A bytes and the path "kept" must both survive, which shows that nothing
    // is stored before the document has been read and accepted.
    std::memset(&record.record, 0x5A, sizeof record.record);
    record.path = TEXT("kept");
    EXPECT_EQ(Load(record), c.result);
    EXPECT_EQ(record.path, TEXT("kept"));
    EXPECT_EQ(record.record.level, 0x5A5A5A5A);
  }
}

TEST_F(InfoEntry, NameIsFoundWhateverItsCase) {
  Archive({{TEXT("PACK.INFO.OVZIP"), "{\"upload\":{\"level\":4}}"}});
  // The record is not initialized first, because a successful load fills it.
  BackupRecordWithPath record;
  ASSERT_EQ(Load(record), S_OK);
  EXPECT_EQ(record.record.level, 4);
}

}  // namespace
}  // namespace Orvane
