/*
 * Checks the initial states of the record types, the bounded text copy, and the path of a
 * request's data into a record and on into a summary. The structures are filled with a non-zero
 * pattern before they are initialized, so a byte that was not set shows up. MakeRequest builds the
 * input for both conversions, and the summary test runs RequestToRecord first so that its source
 * holds real values.
 */
#include "record/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace Orvane {
namespace {

// Looks at raw bytes, so padding between fields must be zero too. Callers pass 4 to skip the
// leading size field, which is never zero after initialization.
template <typename T>
bool AllZeroFrom(const T& record, size_t offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = offset; i < sizeof(T); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(Records, InitialStates) {
  BackupId id;
  std::memset(&id, 0xAB, sizeof id);
  InitBackupId(id);
  EXPECT_EQ(id.size, 16u);
  EXPECT_TRUE(AllZeroFrom(id, 4));

  BackupSummary summary;
  std::memset(&summary, 0xAB, sizeof summary);
  InitBackupSummary(summary);
  EXPECT_EQ(summary.size, 168u);
  EXPECT_TRUE(AllZeroFrom(summary, 4));

  BackupRecordWithPath record;
  std::memset(&record.record, 0xAB, sizeof record.record);
  record.path = TEXT("leftover");
  InitBackupRecordWithPath(record);
  EXPECT_EQ(record.record.size, 1252u);
  EXPECT_EQ(record.record.file_attributes, 128u);
  // 128 is the one value besides the size that starts non-zero. It is cleared here so that the
  // rest can be checked in a single pass.
  record.record.file_attributes = 0;
  EXPECT_TRUE(AllZeroFrom(record.record, 4));
  EXPECT_TRUE(record.path.empty());
}

// A field of 64 holds at most 63 characters and a zero, so a text of exactly 64 already loses its
// last character.
TEST(Records, BoundedTextCopy) {
  struct Case {
    size_t length;
    size_t kept;
  } cases[] = {{0, 0}, {1, 1}, {63, 63}, {64, 63}, {300, 63}};
  for (const auto& c : cases) {
    WString text(c.length, 'n');
    WCHAR field[64];
    // With this filler, the check of field[63] shows that the last element is zeroed even when the
    // text is short or empty.
    std::memset(field, 0xFF, sizeof field);
    CopyBoundedText(field, text.c_str());
    EXPECT_EQ(WString(field), WString(c.kept, 'n')) << c.length;
    EXPECT_EQ(field[63], 0);
  }
  // A null source is accepted and gives an empty text.
  WCHAR field[4] = {'x', 'x', 'x', 'x'};
  CopyBoundedText(field, nullptr);
  EXPECT_EQ(field[0], 0);
}

// A nameLength of 64 leaves no terminating zero in the field, while 10 gives a normal terminated
// name.
BackupRequest MakeRequest(size_t nameLength, BYTE hashFlag) {
  BackupRequest request;
  std::memset(&request, 0, sizeof request);
  // A name that fills the whole field, unterminated, must still be cut safely.
  for (size_t i = 0; i < 64; ++i) request.trojan_name[i] = i < nameLength ? static_cast<WCHAR>('A' + i % 26) : 0;
  request.level = -7;
  request.hash_flag = hashFlag;
  for (int i = 0; i < 16; ++i) request.md5[i] = static_cast<BYTE>(i * 3);
  request.crc32 = 0xDEADBEEF;
  return request;
}

TEST(Records, RequestToRecordCopiesDigestsWhateverTheFlag) {
  for (BYTE flag : {BYTE{0}, BYTE{1}}) {
    BackupRequest request = MakeRequest(64, flag);
    BackupRecord record;
    InitBackupRecord(record);
    record.file_size_low = 99;
    RequestToRecord(request, record);
    EXPECT_EQ(WString(record.trojan_name).size(), 63u);
    // Only 63 characters can match: the 64th of the request gives way to the terminating zero in
    // the record.
    EXPECT_EQ(std::memcmp(record.trojan_name, request.trojan_name, 63 * sizeof(WCHAR)), 0);
    EXPECT_EQ(record.level, -7);
    EXPECT_EQ(record.hash_flag, flag);
    EXPECT_EQ(std::memcmp(record.md5, request.md5, 16), 0);
    EXPECT_EQ(record.crc32, 0xDEADBEEFu);
    EXPECT_EQ(record.file_size_low, 99u);  // untouched
    EXPECT_EQ(record.file_attributes, 128u);
  }
}

TEST(Records, RecordToSummary) {
  BackupRecord record;
  InitBackupRecord(record);
  BackupRequest request = MakeRequest(10, 1);
  RequestToRecord(request, record);
  // Set after RequestToRecord, since a request carries no time in this test. The two halves
  // differ, so swapping them would be noticed.
  record.backup_time = {0x11223344, 0x55667788};
  BackupSummary summary;
  InitBackupSummary(summary);
  RecordToSummary(record, summary);
  EXPECT_EQ(summary.size, 168u);
  EXPECT_EQ(summary.backup_time.dwLowDateTime, 0x11223344u);
  EXPECT_EQ(summary.backup_time.dwHighDateTime, 0x55667788u);
  EXPECT_EQ(WString(summary.trojan_name), WString(record.trojan_name));
  EXPECT_EQ(summary.level, -7);
  EXPECT_EQ(summary.hash_flag, 1);
  EXPECT_EQ(std::memcmp(summary.md5, record.md5, 16), 0);
  EXPECT_EQ(summary.crc32, 0xDEADBEEFu);
}

}  // namespace
}  // namespace Orvane
