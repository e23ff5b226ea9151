/*
 * Checks the JSON form of a backup record in both directions: the exact text InfoWriter produces,
 * and what InfoReader makes of complete, incomplete and mistyped text. SampleRecord supplies a
 * filled record and Text turns it into a string, while Read goes the other way, from a string to a
 * record. Whole records are compared with memcmp, so fields that the text does not carry, such as
 * the size, count as well. The digest cases also call ParseDigestText directly, where bad digits
 * show up as a result code.
 */
#include "record/info_document.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Orvane {
namespace {

BackupRecordWithPath SampleRecord() {
  BackupRecordWithPath source;
  InitBackupRecordWithPath(source);
  BackupRecord& r = source.record;
  // The low half is above the largest signed 32-bit value, so it appears in the text as a negative
  // number: 3577643008 - 4294967296 = -717324288.
  r.backup_time = {3577643008u, 30000000u};
  r.create_time = {1, 2};
  r.last_access_time = {3, 4};
  r.last_write_time = {5, 6};
  r.file_attributes = 0x20;
  r.file_size_low = 1234;
  r.level = -5;
  r.hash_flag = 1;
  for (int i = 0; i < 16; ++i) r.md5[i] = static_cast<BYTE>(i);
  // 43981 is 0xabcd, which the text must show padded to eight digits as 0000abcd.
  r.crc32 = 43981;
  source.path = TEXT("\\\\?\\c:\\data\\x/y.exe");
  CopyBoundedText(r.path, source.path.c_str());
  CopyBoundedText(r.file, TEXT("y.exe"));
  CopyBoundedText(r.trojan_name, TEXT("Trojan.Win32 \"x\""));
  return source;
}

WString Text(const BackupRecordWithPath& record) {
  QvJson::Document document;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, so it compiles only in
  // functions returning void.
  EXPECT_EQ(InfoWriter(record, document), S_OK);
  return document.ToText();
}

TEST(InfoDocument, CompactTextInKeyOrder) {
  EXPECT_EQ(Text(SampleRecord()),
            TEXT("{\"upload\":{\"backup_time_high\":30000000,\"backup_time_low\":-717324288,\"comment\":\"\","
                 "\"crc32\":\"0000abcd\",\"create_time_high\":2,\"create_time_low\":1,\"file\":\"y.exe\","
                 "\"file_attributes\":32,\"file_size_high\":0,\"file_size_low\":1234,\"hash_flag\":1,"
                 "\"last_access_time_high\":4,\"last_access_time_low\":3,\"last_write_time_high\":6,"
                 "\"last_write_time_low\":5,\"level\":-5,\"md5\":\"000102030405060708090a0b0c0d0e0f\","
                 "\"nmpath\":\"c:\\\\data\\\\x\\/y.exe\",\"path\":\"\\\\\\\\?\\\\c:\\\\data\\\\x\\/y.exe\","
                 "\"trojan_name\":\"Trojan.Win32 \\\"x\\\"\"}}"));
}

TEST(InfoDocument, RoundTripKeepsEveryWrittenField) {
  BackupRecordWithPath source = SampleRecord();
  // 3 + 300 = 303 characters must return through back.path in full, whatever part of them the
  // bounded field record.path can hold.
  source.path = TEXT("C:\\") + WString(300, 'p');
  CopyBoundedText(source.record.path, source.path.c_str());
  source.record.file_size_high = 0xFFFFFFFF;
  QvJson::Document document;
  InfoWriter(source, document);
  QvJson::Document parsed;
  ASSERT_TRUE(parsed.Parse(document.ToText().c_str()));
  BackupRecordWithPath back;
  // The filler makes a field that InfoReader leaves unset fail the memcmp below. The size is not
  // among the written keys, so the reader has to set it itself.
  std::memset(&back.record, 0xCC, sizeof back.record);
  ASSERT_EQ(InfoReader(parsed, back), S_OK);
  EXPECT_EQ(back.path.size(), 303u);
  EXPECT_EQ(back.path, source.path);
  EXPECT_EQ(std::memcmp(&back.record, &source.record, sizeof back.record), 0);
  EXPECT_EQ(back.record.backup_time.dwLowDateTime, 3577643008u);
  EXPECT_EQ(back.record.file_size_high, 0xFFFFFFFFu);
}

BackupRecordWithPath Read(const WCHAR* text) {
  QvJson::Document document;
  EXPECT_TRUE(document.Parse(text));
  BackupRecordWithPath record;
  // Old text in the path must be gone after a successful read, even when the document has no path
  // to replace it.
  record.path = TEXT("stale");
  EXPECT_EQ(InfoReader(document, record), S_OK);
  return record;
}

TEST(InfoDocument, MissingAndMistypedMembersReadAsDefaults) {
  BackupRecordWithPath record = Read(TEXT("{\"other\":1}"));
  EXPECT_EQ(record.record.size, 1252u);
  EXPECT_EQ(record.record.file_attributes, 0u);  // assigned from the missing member, not the initial 128
  EXPECT_TRUE(record.path.empty());
  BackupRecord zero;
  std::memset(&zero, 0, sizeof zero);
  zero.size = 1252;
  EXPECT_EQ(std::memcmp(&record.record, &zero, sizeof zero), 0);

  // A value of the wrong type reads as zero or empty and does not fail the document. The number
  // 257 is 0x101, and the one-byte flag is expected to be 1, its low byte.
  record = Read(TEXT("{\"upload\":{\"level\":\"7\",\"path\":5,\"hash_flag\":257,\"file_attributes\":true}}"));
  EXPECT_EQ(record.record.level, 0);
  EXPECT_TRUE(record.path.empty());
  EXPECT_EQ(record.record.hash_flag, 1);
  EXPECT_EQ(record.record.file_attributes, 0u);
}

TEST(InfoDocument, DigestText) {
  // The md5 and crc32 digits are read as one run of bytes, 16 for the md5 and then 4 for the crc,
  // highest byte first. After a full md5, "1234567" gives 12 34 56, the odd 7 is dropped and the
  // missing byte is zero: 0x12345600. One bad digit in the md5 clears the crc too, yet Read still
  // expects S_OK.
  struct Case {
    const WCHAR* md5;
    const WCHAR* crc;
    BYTE firstMd5;
    BYTE lastMd5;
    DWORD crc32;
  } cases[] = {
      {TEXT("000102030405060708090a0b0c0d0e0f"), TEXT("0000abcd"), 0x00, 0x0f, 0xabcd},
      {TEXT("000102030405060708090A0B0C0D0E0F"), TEXT("0000ABCD"), 0x00, 0x0f, 0xabcd},  // upper case
      {TEXT("00010203040506070809g00b0c0d0e0f"), TEXT("0000abcd"), 0, 0, 0},             // not hexadecimal
      {TEXT("ff"), TEXT("0102"), 0xff, 0x00, 0},  // short md5: the crc digits fill md5 bytes
      {TEXT("ffffffffffffffffffffffffffffffff"), TEXT("1234567"), 0xff, 0xff, 0x12345600},  // lone last digit ignored
  };
  for (const auto& c : cases) {
    WString text = WString(TEXT("{\"upload\":{\"md5\":\"")) + c.md5 + TEXT("\",\"crc32\":\"") + c.crc + TEXT("\"}}");
    BackupRecordWithPath record = Read(text.c_str());
    EXPECT_EQ(record.record.md5[0], c.firstMd5);
    EXPECT_EQ(record.record.md5[15], c.lastMd5);
    EXPECT_EQ(record.record.crc32, c.crc32);
  }
  BYTE md5[16] = {9};
  DWORD crc = 9;
  EXPECT_EQ(ParseDigestText(TEXT("zz"), md5, crc), E_FAIL);
  EXPECT_EQ(md5[0], 9);  // nothing stored
  EXPECT_EQ(crc, 9u);
  EXPECT_EQ(ParseDigestText(TEXT("0a0b"), md5, crc), S_OK);
  EXPECT_EQ(md5[0], 0x0a);
  EXPECT_EQ(md5[1], 0x0b);
  EXPECT_EQ(md5[2], 0);
}

// The joined digits are ff0102, so the crc text lands in md5 bytes 1 and 2. The table above looks
// only at the first and last md5 bytes and cannot show this.
TEST(InfoDocument, ShortMd5ShiftsTheCrcDigits) {
  BackupRecordWithPath record = Read(TEXT("{\"upload\":{\"md5\":\"ff\",\"crc32\":\"0102\"}}"));
  EXPECT_EQ(record.record.md5[0], 0xff);
  EXPECT_EQ(record.record.md5[1], 0x01);
  EXPECT_EQ(record.record.md5[2], 0x02);
}

}  // namespace
}  // namespace Orvane
