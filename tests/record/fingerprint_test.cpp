/*
 * Checks the MD5 and CRC-32 that ComputeFingerprint puts into a backup record, and the names, size
 * and attributes that CaptureFileInfo collects, using files on a temporary drive. Expected digests
 * are known values or are computed in one go over the same bytes in memory, with OpenSSL or
 * Crc32Update. Records are initialised before either function fills them. Injected faults show
 * that a failure partway leaves the stored CRC as it was, and a file being appended to shows what
 * a digest of a moving target may cover.
 */
#include "record/fingerprint.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "path/path.h"
#include "platform/fault.h"
#include "support/temp_drive.h"

namespace Orvane {
namespace {

std::string Hex(const BYTE* bytes, size_t length) {
  std::string text;
  // Two digits and the terminator that snprintf adds; a byte of 10 gives "0a".
  char digits[3];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

class Fingerprint : public vxtest::TempDriveTest {
 protected:
  // Rewrites the same file and resets the record on each call, so one case leaves nothing behind
  // for the next.
  HRESULT Digest(const std::string& contents, BackupRecord& record) {
    PutFile(Win("f.bin"), contents);
    InitBackupRecord(record);
    return ComputeFingerprint(record, Win("f.bin").c_str());
  }
};

TEST_F(Fingerprint, KnownDigests) {
  struct Case {
    std::string contents;
    const char* md5;
    uint32_t crc;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", 0},
      {"123456789", "25f9e794323b453885f5181f1b624d0b", 0xCBF43926},
      {std::string(65536, 'a'), nullptr, 0},  // exactly one piece: checked against the one-shot CRC below
  };
  for (const auto& c : cases) {
    BackupRecord record;
    ASSERT_EQ(Digest(c.contents, record), S_OK);
    // A null md5 marks a row without a known digest; its crc value is not used either.
    if (c.md5 != nullptr) {
      EXPECT_EQ(Hex(record.md5, 16), c.md5);
      EXPECT_EQ(record.crc32, c.crc);
    }
    EXPECT_EQ(record.crc32, Crc32Update(0, c.contents.data(), c.contents.size()));
  }
}

TEST_F(Fingerprint, CrcChainsAcrossCalls) {
  const char text[] = "123456789";
  uint32_t crc = 0;
  // The result of one call is the starting value of the next. Nine calls of one byte must end at
  // the same value as one call over all nine.
  for (int i = 0; i < 9; ++i) crc = Crc32Update(crc, text + i, 1);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0, nullptr, 0), 0u);
}

TEST_F(Fingerprint, LargeFileMatchesOneShotDigest) {
  std::string contents(3 * 65536 + 17, '\0');  // pieces of 64 KiB and a rest
  // Neighbouring bytes differ by 131 modulo 256: 7, 138, 13 and so on. The size is 196625 bytes,
  // three full pieces and 17 more.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 131 + 7);
  BackupRecord record;
  ASSERT_EQ(Digest(contents, record), S_OK);
  BYTE md5[16];
  unsigned int length = 0;
  EVP_Digest(contents.data(), contents.size(), md5, &length, EVP_md5(), nullptr);
  EXPECT_EQ(Hex(record.md5, 16), Hex(md5, 16));
}

TEST_F(Fingerprint, FailuresLeaveTheDigestsAlone) {
  BackupRecord record;
  InitBackupRecord(record);
  // A marker value: it is still there after each failure only if nothing was stored.
  record.crc32 = 77;
  EXPECT_EQ(ComputeFingerprint(record, Win("missing.bin").c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(record.crc32, 77u);
  // The missing file above needs no injected fault, so that part is checked on every platform
  // before the skip.
  if (!vxplat::FaultsAvailable()) GTEST_SKIP() << "no fault seam on this platform";
  PutFile(Win("f.bin"), std::string(200000, 'x'));  // more than one piece
  // The second read fails after the first piece has been taken in. The CRC still being 77 shows
  // that a partial result is not stored.
  vxplat::FailNext("ReadFile", ERROR_READ_FAULT, 2);
  EXPECT_EQ(ComputeFingerprint(record, Win("f.bin").c_str()), HRESULT_FROM_WIN32(ERROR_READ_FAULT));
  EXPECT_EQ(record.crc32, 77u);
  vxplat::FailNext("GetFileSize", ERROR_ACCESS_DENIED);
  EXPECT_EQ(ComputeFingerprint(record, Win("f.bin").c_str()), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
}

TEST_F(Fingerprint, FileThatGrowsIsDigestedOverItsStartingSize) {
  // 262144 bytes are 64 blocks of 4096. The writer appends blocks of the same size, so the block
  // boundaries continue from the start of the file.
  const size_t initial = 256 * 1024;
  PutFile(Win("grow.bin"), std::string(initial, 'g'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::ofstream out(Host("c/grow.bin"), std::ios::binary | std::ios::app);
    std::string piece(4096, 'h');
    while (!stop) out.write(piece.data(), piece.size()).flush();
  });
  BackupRecord record;
  InitBackupRecord(record);
  HRESULT hr = ComputeFingerprint(record, Win("grow.bin").c_str());
  stop = true;
  // Joined before the assertion, because leaving the test with a joinable thread would end the
  // program, and before the file is read back, so that it has stopped growing.
  writer.join();
  ASSERT_EQ(hr, S_OK);
  // The digest is that of a prefix at a 4096-byte boundary no shorter than the start.
  std::string contents = GetFile(Win("grow.bin"));
  bool found = false;
  // How far the digest reached depends on timing, so each boundary is tried in turn: 262144,
  // 266240 and on to the final size.
  for (size_t length = initial; length <= contents.size() && !found; length += 4096) {
    found = Crc32Update(0, contents.data(), length) == record.crc32;
  }
  EXPECT_TRUE(found);
}

TEST_F(Fingerprint, CaptureFileInfo) {
  PutFile(Win("dir\\cap.txt"), "12345");
  BackupRecordWithPath record;
  InitBackupRecordWithPath(record);
  ASSERT_EQ(CaptureFileInfo(Win("dir\\cap.txt").c_str(), record), S_OK);
  EXPECT_EQ(record.path, Win("dir\\cap.txt"));
  EXPECT_EQ(WString(record.record.path), Win("dir\\cap.txt"));
  EXPECT_EQ(WString(record.record.file), TEXT("cap.txt"));
  EXPECT_EQ(record.record.file_size_low, 5u);
  EXPECT_NE(record.record.last_write_time.dwHighDateTime, 0u);
  EXPECT_EQ(record.record.file_attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(Fingerprint, CaptureMissingAndLongPaths) {
  BackupRecordWithPath record;
  InitBackupRecordWithPath(record);
  // Longer than the fixed fields of the record, which keep 259 characters, while the separate path
  // string keeps all of it. The names are filled in even though the call fails.
  WString missing = Win("dir\\") + WString(300, 'm') + TEXT(".exe");
  EXPECT_EQ(CaptureFileInfo(missing.c_str(), record), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(record.path, missing);  // whole
  EXPECT_EQ(WString(record.record.path), missing.substr(0, 259));
  EXPECT_EQ(WString(record.record.file), (WString(300, 'm') + TEXT(".exe")).substr(0, 259));
  EXPECT_EQ(record.record.file_attributes, 128u);
  EXPECT_EQ(record.record.file_size_low, 0u);

  InitBackupRecordWithPath(record);
  EXPECT_EQ(CaptureFileInfo(TEXT("C:\\dir\\"), record), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // A backslash at the end does not separate a name, so the last part is "dir\" and not an empty
  // string.
  EXPECT_EQ(WString(record.record.file), TEXT("dir\\"));
}

}  // namespace
}  // namespace Orvane

namespace Orvane {
namespace {

// Backing up reads the file under its canonical form: long-path prefix and
// lower case, which must still find the file.
TEST_F(Fingerprint, CanonicalPathReachesTheFile) {
  PutFile(Win("Mixed\\Case.BIN"), "123456789");
  WString canonical = Win("Mixed\\Case.BIN");
  CanonicalizePath(canonical);
  // Searching backwards from position 0 can match only there, so this tests that the text starts
  // with the prefix.
  ASSERT_EQ(canonical.rfind(TEXT("\\\\?\\"), 0), 0u);
  BackupRecordWithPath record;
  InitBackupRecordWithPath(record);
  ASSERT_EQ(CaptureFileInfo(canonical.c_str(), record), S_OK);
  EXPECT_EQ(record.record.file_size_low, 9u);
  // The name comes from the path that was passed in, now in lower case, and not from the spelling
  // on disk.
  EXPECT_EQ(WString(record.record.file), TEXT("case.bin"));
  ASSERT_EQ(ComputeFingerprint(record.record, canonical.c_str()), S_OK);
  EXPECT_EQ(record.record.crc32, 0xCBF43926u);
}

}  // namespace
}  // namespace Orvane
