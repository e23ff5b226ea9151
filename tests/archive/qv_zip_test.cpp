// The archive writer: its results and states, and the archive form it puts on
// disk, checked byte by byte against the ZIP layout.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/archive_test_support.h"
#include "archive/piece_deflater.h"
#include "archive/pkware_crypt.h"
#include "archive/zip_times.h"
#include "common/unique_handle.h"
#include "platform/fault.h"

namespace Orvane {
namespace {

using vxtest::ParseZip;
using vxtest::ProgressLog;
using vxtest::Ref;
using vxtest::ZipEntryLayout;
using vxtest::ZipLayout;

// Drives a zip writer through its interface and checks both the HRESULTs it returns and the bytes
// it leaves on disk. Each test starts with a fresh writer in zip_, opens an archive with Create or
// CreateOnHandle, and adds entries from files, buffers or handles. Releasing the writer completes
// the archive, so the bytes are parsed after that, except where a second Create has already
// finished the first one. Tests that loop put a new writer into zip_ on each pass. Some results
// are also read back through the unzip interface or by decrypting and inflating the raw bytes
// here.
class ZipWriter : public vxtest::ArchiveTest {
 protected:
  void SetUp() override {
    vxtest::ArchiveTest::SetUp();
    vxtest::NewZip(zip_);
  }
  // The writer goes first because it may still hold an unfinished archive. Clearing the faults
  // afterwards matters when a failed ASSERT left a test early: an armed failure would otherwise
  // hit the next test.
  void TearDown() override {
    zip_.Reset();
    vxplat::ClearFaults();
    vxtest::ArchiveTest::TearDown();
  }
  // Finishes the archive by releasing the writer, then parses it.
  ZipLayout Finish(const WString& path) {
    // The central directory is written on release, so reading the file before this would find an
    // incomplete archive. zip_ is empty afterwards, and a test that goes on needs NewZip first.
    zip_.Reset();
    ZipLayout layout = ParseZip(GetFile(path));
    // A fatal ASSERT cannot be used in a function that returns a value, so an invalid layout still
    // reaches the caller. Callers therefore assert the entry count before they index into it.
    EXPECT_TRUE(layout.valid) << layout.error;
    return layout;
  }
  // Shares the file for reading only, so it fails while another handle has the file open for
  // writing. A failed open shows up in Valid(), not as an error here.
  static UniqueHandle OpenForReading(const WString& path) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  // OPEN_ALWAYS keeps the content of an existing file and creates a missing one, with the file
  // pointer at 0 in both cases. No sharing is allowed, so the handle must be closed before the
  // test can read the file by its path.
  static UniqueHandle OpenForWriting(const WString& path) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  // Inflates a raw deflate stream that must produce its data within size bytes. Too much output or
  // left-over input returns the failure text. Too little output leaves zero bytes at the end,
  // which the caller's comparison of content or CRC has to catch.
  static std::string Inflated(const std::string& raw, size_t size) {
    std::string out(size, '\0');
    z_stream stream = {};
    // Negative window bits select raw deflate with a 32 KB window; ZIP entries carry no zlib
    // header or checksum, and a positive value would reject them.
    inflateInit2(&stream, -15);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    // One stream that ends exactly with the entry's data.
    return result == Z_STREAM_END && stream.avail_in == 0 ? out : std::string("<inflate failed>");
  }
  // Builds the expected extended timestamp extra field: the ID bytes "UT", a two-byte length, a
  // flags byte with three bits set for the three times, then the times. The size argument counts
  // the flags byte: 13 is 1 + 3 * 4 and gives 17 bytes in all, 5 is 1 + 4 and gives 9.
  static std::string TimestampBlock(uint8_t size, uint32_t modification, uint32_t access, uint32_t creation) {
    std::string block = {'\x55', '\x54', static_cast<char>(size), '\0', '\x07'};
    for (uint32_t value : {modification, access, creation}) {
      // The limit equals 4 + size, the full block length. With size 5 the block grows from 5 to 9
      // bytes after the modification time and the loop stops, so the other two arguments are
      // ignored.
      if (block.size() >= 5u + size - 1) break;
      // Copies the value in memory order, which matches the field's little-endian layout on
      // Windows.
      block.append(reinterpret_cast<const char*>(&value), 4);
    }
    return block;
  }

  Ref<IQVZip> zip_;
};

TEST_F(ZipWriter, ResultsWithoutAnArchive) {
  const char data[] = "abc";
  // The test has not written a.txt yet, so E_HANDLE also shows that the absent archive is reported
  // ahead of the missing source.
  EXPECT_EQ(zip_->AddFile(Win("a.txt").c_str(), TEXT("a"), nullptr), E_HANDLE);
  EXPECT_EQ(zip_->AddBuffer(data, 3, TEXT("a"), nullptr), E_HANDLE);
  PutFile(Win("a.txt"), "abc");
  UniqueHandle source = OpenForReading(Win("a.txt"));
  ASSERT_TRUE(source.Valid());
  // AddHandle differs from the other two: with a usable source but no archive it returns E_FAIL,
  // and E_HANDLE is kept for a bad source handle. Callers that tell the codes apart depend on
  // this.
  EXPECT_EQ(zip_->AddHandle(source.Get(), TEXT("a"), nullptr), E_FAIL);
  EXPECT_EQ(zip_->AddHandle(nullptr, TEXT("a"), nullptr), E_HANDLE);
  EXPECT_EQ(zip_->AddHandle(INVALID_HANDLE_VALUE, TEXT("a"), nullptr), E_HANDLE);
  // A file that cannot be created leaves the writer without an archive.
  EXPECT_EQ(zip_->Create(Win("missing\\dir\\a.zip").c_str(), nullptr, nullptr), E_FAIL);
  EXPECT_EQ(zip_->AddBuffer(data, 3, TEXT("a"), nullptr), E_HANDLE);
  EXPECT_EQ(zip_->CreateOnHandle(INVALID_HANDLE_VALUE, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(zip_->AddBuffer(data, 3, TEXT("a"), nullptr), E_HANDLE);
}

TEST_F(ZipWriter, BadAdditionsFailAndLeaveTheArchiveAsItWas) {
  // The password gives each entry a 16-byte data descriptor: signature, CRC and two sizes of four
  // bytes each. The offset check at the end of the test adds that 16 to the end of the first
  // entry's data.
  ASSERT_EQ(zip_->Create(Win("a.zip").c_str(), "pw", nullptr), S_OK);
  const char data[] = "abc";
  EXPECT_EQ(zip_->AddBuffer(data, 3, TEXT("first"), nullptr), S_OK);
  EXPECT_EQ(zip_->AddBuffer(data, 3, TEXT(""), nullptr), E_FAIL);
  EXPECT_EQ(zip_->AddBuffer(data, 3, nullptr, nullptr), E_FAIL);
  // An empty buffer is refused, while an empty file is accepted as an entry;
  // EmptyArchiveAndEmptyEntries covers the file.
  EXPECT_EQ(zip_->AddBuffer(data, 0, TEXT("empty"), nullptr), E_FAIL);
  EXPECT_EQ(zip_->AddBuffer(nullptr, 3, TEXT("null"), nullptr), E_FAIL);
  // Shows that a name of 260 characters is too long, not where the exact limit lies.
  EXPECT_EQ(zip_->AddBuffer(data, 3, W(std::string(260, 'n').c_str()).c_str(), nullptr), E_FAIL);
  EXPECT_EQ(zip_->AddFile(Win("missing.txt").c_str(), TEXT("missing"), nullptr), E_FAIL);
  EXPECT_EQ(zip_->AddFile(nullptr, TEXT("missing"), nullptr), E_FAIL);
  EXPECT_EQ(zip_->AddHandle(INVALID_HANDLE_VALUE, TEXT("invalid"), nullptr), E_HANDLE);
  // An addition that succeeds after all the refusals shows that none of them closed the archive or
  // spoiled its state.
  EXPECT_EQ(zip_->AddBuffer(data, 3, TEXT("second"), nullptr), S_OK);
  ZipLayout layout = Finish(Win("a.zip"));
  ASSERT_EQ(layout.entries.size(), 2u);
  EXPECT_EQ(layout.entries[0].name, "first");
  EXPECT_EQ(layout.entries[1].name, "second");
  // Nothing of the failed additions lies between the two entries.
  EXPECT_EQ(layout.entries[1].localOffset, layout.entries[0].dataOffset + layout.entries[0].compressedSize + 16);
}

TEST_F(ZipWriter, EncryptedEntriesCarryDescriptorsAndTheTimeCheckByte) {
  std::string content = vxtest::SampleContent(300000);
  PutFile(Win("src.bin"), content);
  PutFile(Win("inner.ZIP"), "already compressed");
  ASSERT_EQ(zip_->Create(Win("a.zip").c_str(), "secret", "the comment"), S_OK);
  // The entry name ends in "zip" but its extension is .ovzip, and the loop below expects method 8.
  // The extension has to match as a whole for an entry to be stored.
  ASSERT_EQ(zip_->AddFile(Win("src.bin").c_str(), TEXT("pack.ovzip"), nullptr), S_OK);
  // The upper-case extension must still be recognised, since method 0 is expected for this entry.
  ASSERT_EQ(zip_->AddFile(Win("inner.ZIP").c_str(), TEXT("inner.ZIP"), nullptr), S_OK);
  ZipLayout layout = Finish(Win("a.zip"));
  std::string bytes = GetFile(Win("a.zip"));
  EXPECT_EQ(layout.comment, "the comment");
  ASSERT_EQ(layout.entries.size(), 2u);
  const uint32_t sizes[] = {static_cast<uint32_t>(content.size()), 18};
  for (size_t i = 0; i < 2; ++i) {
    const ZipEntryLayout& e = layout.entries[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.versionMadeBy, 0x0B17);
    EXPECT_EQ(e.versionNeeded, 20);
    // Bit 0 marks encryption and bit 3 a data descriptor, so 1 + 8 gives 9. The local and central
    // headers must agree on it.
    EXPECT_EQ(e.flags, 0x0009);
    EXPECT_EQ(e.localFlags, 0x0009);
    EXPECT_EQ(e.method, i == 0 ? 8 : 0);
    EXPECT_EQ(e.localMethod, e.method);
    EXPECT_EQ(e.size, sizes[i]);
    // The header goes out before the data is read, so the CRC is still unknown and stays 0; the
    // real one follows in the descriptor. The source size is known by then and is filled in.
    EXPECT_EQ(e.localCrc, 0u);
    EXPECT_EQ(e.localSize, sizes[i]);
    // A stored entry announces its size (with the 12 header bytes) up front.
    EXPECT_EQ(e.localCompressedSize, i == 0 ? 0u : sizes[i] + 12);
    // For the 18-byte source this is 18 + 12 = 30. The deflated entry's packed size depends on the
    // compressor, so it is checked only against the descriptor.
    if (i == 1) {
      EXPECT_EQ(e.compressedSize, sizes[i] + 12);
    }
    ASSERT_TRUE(e.hasDescriptor);
    EXPECT_EQ(e.descriptorCrc, e.crc);
    EXPECT_EQ(e.descriptorCompressedSize, e.compressedSize);
    EXPECT_EQ(e.descriptorSize, e.size);
    // The local field holds three times and the central one only the modification time, hence 17
    // and 9 bytes; TimestampBlock shows the arithmetic.
    EXPECT_EQ(e.localExtra.size(), 17u);
    EXPECT_EQ(e.centralExtra.size(), 9u);

    // The twelfth decrypted header byte is the DOS time's high byte, and the
    // rest decrypts to the content.
    std::string data = bytes.substr(e.dataOffset, e.compressedSize);
    // The cipher's keys change with every byte, so decryption has to start at the 12-byte header
    // and run on through the data. Starting at the content would give garbage.
    CPkwareCipher cipher;
    cipher.Init("secret", 6);
    cipher.Decrypt(reinterpret_cast<uint8_t*>(data.data()), data.size());
    // The check byte would normally come from the CRC, but with a descriptor the CRC is not known
    // when the header is encrypted, so the time takes its place.
    EXPECT_EQ(static_cast<uint8_t>(data[11]), e.dosTime >> 8);
    std::string plain = i == 0 ? Inflated(data.substr(12), e.size) : data.substr(12);
    EXPECT_EQ(vxtest::Crc32Of(plain), e.crc);
  }
  // The loop compares each entry with its own recorded CRC; this ties the first one to the source
  // content.
  EXPECT_EQ(layout.entries[0].crc, vxtest::Crc32Of(content));
}

TEST_F(ZipWriter, PlainEntriesOnAFileGetTheirLocalHeaderRewritten) {
  std::string content = vxtest::SampleContent(200000, 7);
  PutFile(Win("src.bin"), content);
  PutFile(Win("x.gz"), "gzip bytes");
  for (const char* password : {static_cast<const char*>(nullptr), ""}) {  // none and empty both mean no encryption
    // Each pass needs a new writer because Finish released the last one. Create then reuses the
    // same path, and the count of two entries shows that nothing of the earlier archive is left.
    vxtest::NewZip(zip_);
    ASSERT_EQ(zip_->Create(Win("a.zip").c_str(), password, ""), S_OK);
    // ZIP names use forward slashes, so the backslashes must come out converted in both headers.
    ASSERT_EQ(zip_->AddFile(Win("src.bin").c_str(), TEXT("dir\\sub\\src.bin"), nullptr), S_OK);
    ASSERT_EQ(zip_->AddFile(Win("x.gz").c_str(), TEXT("x.gz"), nullptr), S_OK);
    ZipLayout layout = Finish(Win("a.zip"));
    std::string bytes = GetFile(Win("a.zip"));
    EXPECT_EQ(layout.comment, "");
    ASSERT_EQ(layout.entries.size(), 2u);
    const ZipEntryLayout& deflated = layout.entries[0];
    EXPECT_EQ(deflated.name, "dir/sub/src.bin");
    EXPECT_EQ(deflated.localName, deflated.name);
    // Bit 3 is clear because the sizes and CRC are written back into the local header once they
    // are known. Bit 1 is a deflate level hint, and the stored entry below has no flags at all.
    EXPECT_EQ(deflated.flags, 0x0002);
    EXPECT_EQ(deflated.localFlags, 0x0002);
    EXPECT_FALSE(deflated.hasDescriptor);
    EXPECT_EQ(deflated.localCrc, vxtest::Crc32Of(content));
    EXPECT_EQ(deflated.localCompressedSize, deflated.compressedSize);
    EXPECT_EQ(deflated.localSize, content.size());
    EXPECT_LT(deflated.compressedSize, content.size());
    EXPECT_EQ(Inflated(bytes.substr(deflated.dataOffset, deflated.compressedSize), content.size()), content);

    const ZipEntryLayout& stored = layout.entries[1];
    EXPECT_EQ(stored.method, 0);
    EXPECT_EQ(stored.flags, 0x0000);
    EXPECT_EQ(stored.localFlags, 0x0000);
    EXPECT_FALSE(stored.hasDescriptor);
    EXPECT_EQ(stored.localCrc, vxtest::Crc32Of("gzip bytes"));
    EXPECT_EQ(stored.localCompressedSize, 10u);
    EXPECT_EQ(bytes.substr(stored.dataOffset, 10), "gzip bytes");
    // Entries follow each other without gaps, and the directory follows them.
    EXPECT_EQ(stored.localOffset, deflated.dataOffset + deflated.compressedSize);
    // "gzip bytes" is 10 bytes long and has no descriptor after it, so the directory starts right
    // there, unlike in an encrypted archive.
    EXPECT_EQ(layout.directoryOffset, stored.dataOffset + 10);
  }
}

TEST_F(ZipWriter, AttributesAndTimesOfFileAndMemorySources) {
  PutFile(Win("plain.txt"), "plain");
  PutFile(Win("readonly.txt"), "readonly");
  ASSERT_TRUE(SetFileAttributesW(Win("readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  // Known times: 2021-03-04 05:06:07 UTC written, 2022-01-02 03:04:05 UTC read.
  const uint32_t written = 1614834367, accessed = 1641092645;
  {
    // The handle allows no sharing, so the inner scope must close it before OpenForReading can
    // open the same file.
    UniqueHandle file(CreateFileW(Win("plain.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.Valid());
    FILETIME write = UnixSecondsToFileTime(written), access = UnixSecondsToFileTime(accessed);
    ASSERT_TRUE(SetFileTime(file.Get(), nullptr, &access, &write));
  }
  // Read back after the times are set, because the test does not choose the creation time or the
  // attribute bits and needs the file system's own values.
  BY_HANDLE_FILE_INFORMATION info;
  {
    UniqueHandle file = OpenForReading(Win("plain.txt"));
    ASSERT_TRUE(GetFileInformationByHandle(file.Get(), &info));
  }
  FILETIME before;
  // Taken before anything is added, so it is a lower bound for the time stamped on the memory
  // entry.
  GetSystemTimeAsFileTime(&before);
  ASSERT_EQ(zip_->Create(Win("a.zip").c_str(), nullptr, nullptr), S_OK);
  ASSERT_EQ(zip_->AddFile(Win("plain.txt").c_str(), TEXT("plain.txt"), nullptr), S_OK);
  ASSERT_EQ(zip_->AddFile(Win("readonly.txt").c_str(), TEXT("readonly.txt"), nullptr), S_OK);
  ASSERT_EQ(zip_->AddBuffer("memory", 6, TEXT("memory.txt"), nullptr), S_OK);
  ZipLayout layout = Finish(Win("a.zip"));
  // Windows refuses to delete a read-only file, so the attribute comes off again once the archive
  // is made.
  SetFileAttributesW(Win("readonly.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_EQ(layout.entries.size(), 3u);

  // The mask keeps the read-only, hidden, system, directory and archive bits, the classic DOS
  // attributes.
  DWORD plainBits = info.dwFileAttributes & 0x37;
  // The upper half is a Unix mode: 0x8000 for a regular file, 0x0100 for owner read and 0x0080 for
  // owner write, together 0x8180. The read-only file loses 0x0080, and the memory entry has no
  // permission bits.
  EXPECT_EQ(layout.entries[0].externalAttributes, 0x81800000u | plainBits);
  EXPECT_EQ(layout.entries[1].externalAttributes & 0xFFFF0001u, 0x81000001u);  // read-only: no owner write
  EXPECT_EQ(layout.entries[2].externalAttributes, 0x80000000u);

  const ZipEntryLayout& plain = layout.entries[0];
  EXPECT_EQ(plain.localExtra, TimestampBlock(13, written, accessed, FileTimeToUnixSeconds(info.ftCreationTime)));
  EXPECT_EQ(plain.centralExtra, TimestampBlock(5, written, 0, 0));
  uint16_t date = 0, time = 0;
  // The expected value comes from the same conversion helper, so this checks which time is stored
  // and not the conversion itself.
  FileTimeToDos(UnixSecondsToFileTime(written), date, time);
  EXPECT_EQ(plain.dosDate, date);
  EXPECT_EQ(plain.dosTime, time);

  // A memory source is stamped with the current time, all three alike.
  const ZipEntryLayout& memory = layout.entries[2];
  // Bytes 0 to 4 are the ID, length and flags, so the modification time sits at 5 to 8, lowest
  // byte first. The casts to uint8_t stop a char above 0x7F from spreading its sign into the
  // higher bits.
  uint32_t stamped = static_cast<uint8_t>(memory.localExtra[5]) | (static_cast<uint8_t>(memory.localExtra[6]) << 8) |
                     (static_cast<uint8_t>(memory.localExtra[7]) << 16) |
                     (static_cast<uint32_t>(static_cast<uint8_t>(memory.localExtra[8])) << 24);
  // Both sides are whole seconds, so an entry stamped within the same second compares equal. The
  // 60 seconds on the other side allow for a slow machine.
  EXPECT_GE(stamped, FileTimeToUnixSeconds(before));
  EXPECT_LE(stamped, FileTimeToUnixSeconds(before) + 60);
  EXPECT_EQ(memory.localExtra, TimestampBlock(13, stamped, stamped, stamped));
}

TEST_F(ZipWriter, EmptyArchiveAndEmptyEntries) {
  ASSERT_EQ(zip_->Create(Win("empty.zip").c_str(), "pw", "only a comment"), S_OK);
  ZipLayout empty = Finish(Win("empty.zip"));
  EXPECT_EQ(empty.entryCount, 0);
  EXPECT_EQ(empty.comment, "only a comment");
  // The end record takes 22 bytes and the comment 14. A password alone adds nothing to an archive
  // without entries.
  EXPECT_EQ(GetFile(Win("empty.zip")).size(), 22u + 14u);

  PutFile(Win("zero.bin"), "");
  for (const char* password : {"pw", ""}) {
    vxtest::NewZip(zip_);
    ASSERT_EQ(zip_->Create(Win("zero.zip").c_str(), password, nullptr), S_OK);
    ASSERT_EQ(zip_->AddFile(Win("zero.bin").c_str(), TEXT("zero.bin"), nullptr), S_OK);
    ZipLayout layout = Finish(Win("zero.zip"));
    ASSERT_EQ(layout.entries.size(), 1u);
    EXPECT_EQ(layout.entries[0].size, 0u);
    // The CRC-32 of no bytes is 0, with or without encryption.
    EXPECT_EQ(layout.entries[0].crc, 0u);
  }
}

TEST_F(ZipWriter, SecondCreateFinishesTheFirstArchive) {
  ASSERT_EQ(zip_->Create(Win("first.zip").c_str(), "pw", "first"), S_OK);
  ASSERT_EQ(zip_->AddBuffer("one", 3, TEXT("one.txt"), nullptr), S_OK);
  // Create on a writer that already has an archive must first write the directory and comment of
  // the old one and close its file.
  ASSERT_EQ(zip_->Create(Win("second.zip").c_str(), "pw", "second"), S_OK);
  ZipLayout first = ParseZip(GetFile(Win("first.zip")));  // complete while the writer lives on
  ASSERT_TRUE(first.valid) << first.error;
  EXPECT_EQ(first.entryCount, 1);
  EXPECT_EQ(first.comment, "first");
  ASSERT_EQ(zip_->AddBuffer("two", 3, TEXT("two.txt"), nullptr), S_OK);
  ZipLayout second = Finish(Win("second.zip"));
  // Only the new entry may be listed; one carried over from the first archive would make the count
  // 2.
  ASSERT_EQ(second.entries.size(), 1u);
  EXPECT_EQ(second.entries[0].name, "two.txt");
}

TEST_F(ZipWriter, ArchiveOnAHandleCountsOffsetsFromTheFileStart) {
  const std::string prefix(100, 'P');
  PutFile(Win("host.bin"), prefix);
  UniqueHandle file = OpenForWriting(Win("host.bin"));
  ASSERT_TRUE(file.Valid());
  // The handle starts at position 0, and the archive begins wherever the pointer stands. Without
  // this move it would overwrite the prefix.
  ASSERT_EQ(SetFilePointer(file.Get(), 0, nullptr, FILE_END), 100u);
  ASSERT_EQ(zip_->CreateOnHandle(file.Get(), nullptr, "on a handle"), S_OK);
  ASSERT_EQ(zip_->AddBuffer("first entry", 11, TEXT("a.txt"), nullptr), S_OK);
  ASSERT_EQ(zip_->AddBuffer("second entry", 12, TEXT("b.txt"), nullptr), S_OK);
  // Finish cannot be used here: it reads the file by its path while this unshared handle is still
  // open.
  zip_.Reset();
  // The writer left the handle open: it still writes.
  DWORD written = 0;
  // A write of zero bytes succeeds on an open handle and leaves the length alone, so the size
  // check at the end still holds.
  ASSERT_TRUE(WriteFile(file.Get(), "", 0, &written, nullptr));
  file.Reset();

  std::string bytes = GetFile(Win("host.bin"));
  EXPECT_EQ(bytes.substr(0, 100), prefix);
  ZipLayout layout = ParseZip(bytes);
  ASSERT_TRUE(layout.valid) << layout.error;
  ASSERT_EQ(layout.entries.size(), 2u);
  EXPECT_EQ(layout.entries[0].localOffset, 100u);
  EXPECT_EQ(layout.entries[0].flags, 0x0002);  // seekable: local header rewritten, no descriptor
  EXPECT_FALSE(layout.entries[0].hasDescriptor);
  // The end record is 22 bytes and the comment "on a handle" 11, so nothing may follow the archive
  // in the file.
  EXPECT_EQ(layout.directoryOffset + layout.directorySize + 22 + 11, bytes.size());
}

TEST_F(ZipWriter, CreateOnHandleRefusesAHandleThatCannotBeWritten) {
  PutFile(Win("read-only.zip"), "");
  UniqueHandle readOnly = OpenForReading(Win("read-only.zip"));
  UniqueHandle closed = OpenForWriting(Win("closed.zip"));
  // Keeps the raw value of a handle that is closed on the next line, as a caller with an outdated
  // handle would pass it.
  HANDLE stale = closed.Get();
  closed.Reset();
  WIN32_FIND_DATAW found;
  // A search handle is valid but is not a file, so a mere comparison with null and
  // INVALID_HANDLE_VALUE would let it through.
  Orvane::UniqueFindHandle search(FindFirstFileW(Win("*.zip").c_str(), &found));
  ASSERT_TRUE(search.Valid());
  for (HANDLE handle : {readOnly.Get(), stale, search.Get(), INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    EXPECT_EQ(zip_->CreateOnHandle(handle, "pw", nullptr), E_FAIL);
    EXPECT_EQ(zip_->AddBuffer("x", 1, TEXT("x"), nullptr), E_HANDLE);  // no archive open
  }
  search.Reset();
  UniqueHandle writable = OpenForWriting(Win("writable.zip"));
  // The same writer succeeds after five refusals, so a failed CreateOnHandle must leave nothing
  // behind that blocks the next one.
  EXPECT_EQ(zip_->CreateOnHandle(writable.Get(), "pw", nullptr), S_OK);
  EXPECT_EQ(zip_->AddBuffer("x", 1, TEXT("x"), nullptr), S_OK);
}

TEST_F(ZipWriter, OutputThatCannotSeekGetsDescriptorsOnEveryEntry) {
  if (!vxplat::FaultsAvailable()) GTEST_SKIP() << "needs the platform's fault seam";
  UniqueHandle file = OpenForWriting(Win("stream.zip"));
  ASSERT_TRUE(file.Valid());
  // The writer asks for the position once; failing it makes the output a stream.
  vxplat::FailNext("SetFilePointer", ERROR_INVALID_FUNCTION);
  ASSERT_EQ(zip_->CreateOnHandle(file.Get(), nullptr, nullptr), S_OK);
  vxplat::ClearFaults();
  std::string content = vxtest::SampleContent(50000);
  ASSERT_EQ(zip_->AddBuffer(content.data(), static_cast<ULONG>(content.size()), TEXT("data.bin"), nullptr), S_OK);
  ASSERT_EQ(zip_->AddBuffer("stored", 6, TEXT("s.zip"), nullptr), S_OK);
  // The order matters: the writer still writes the directory through this handle on release, and
  // only then may the handle be closed so that the file can be read.
  zip_.Reset();
  file.Reset();
  ZipLayout layout = ParseZip(GetFile(Win("stream.zip")));
  ASSERT_TRUE(layout.valid) << layout.error;
  ASSERT_EQ(layout.entries.size(), 2u);
  for (const ZipEntryLayout& e : layout.entries) {
    SCOPED_TRACE(e.name);
    // Bit 3 alone: a descriptor without encryption. It is needed because the writer cannot go back
    // to fill in the local header.
    EXPECT_EQ(e.flags, 0x0008);
    EXPECT_EQ(e.localFlags, 0x0008);
    EXPECT_EQ(e.localCrc, 0u);
    EXPECT_TRUE(e.hasDescriptor);
    EXPECT_EQ(e.descriptorCrc, e.crc);
  }
  EXPECT_EQ(layout.entries[0].localCompressedSize, 0u);
  // A stored entry's packed size is its length, 6 here, with no 12 header bytes added since there
  // is no password.
  EXPECT_EQ(layout.entries[1].localCompressedSize, 6u);
  EXPECT_EQ(layout.entries[0].crc, vxtest::Crc32Of(content));
}

TEST_F(ZipWriter, AddHandleTakesTheWholeFileAndLeavesTheHandleOpen) {
  std::string content = vxtest::SampleContent(40000, 3);
  PutFile(Win("src.bin"), content);
  UniqueHandle source = OpenForReading(Win("src.bin"));
  ASSERT_TRUE(source.Valid());
  // Leaves the pointer in the middle of the file; the entry must hold all 40000 bytes and not just
  // those after 12345.
  ASSERT_EQ(SetFilePointer(source.Get(), 12345, nullptr, FILE_BEGIN), 12345u);
  ASSERT_EQ(zip_->Create(Win("a.zip").c_str(), nullptr, nullptr), S_OK);
  ASSERT_EQ(zip_->AddHandle(source.Get(), TEXT("whole.bin"), nullptr), S_OK);
  char more = 0;
  // Starts at 1 so that the 0 checked below must come from ReadFile, which succeeds with no bytes
  // at the end of a file.
  DWORD got = 1;
  EXPECT_TRUE(ReadFile(source.Get(), &more, 1, &got, nullptr));  // open, after the last byte read
  EXPECT_EQ(got, 0u);
  ZipLayout layout = Finish(Win("a.zip"));
  ASSERT_EQ(layout.entries.size(), 1u);
  EXPECT_EQ(layout.entries[0].size, content.size());
  EXPECT_EQ(layout.entries[0].crc, vxtest::Crc32Of(content));
}

TEST_F(ZipWriter, ProgressRisesToTheTotal) {
  std::string content = vxtest::SampleContent(1 << 20);
  PutFile(Win("src.bin"), content);
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("deflate threads ") + threads);
    SetVariable("VXBAK_DEFLATE_THREADS", threads);
    vxtest::NewZip(zip_);
    ASSERT_EQ(zip_->Create(Win("a.zip").c_str(), "pw", nullptr), S_OK);
    ProgressLog fileProgress, bufferProgress;
    ASSERT_EQ(zip_->AddFile(Win("src.bin").c_str(), TEXT("file"), &fileProgress), S_OK);
    ASSERT_EQ(zip_->AddBuffer(content.data(), 1000, TEXT("buffer"), &bufferProgress), S_OK);
    // Progress is optional: a null callback must not make the addition fail.
    ASSERT_EQ(zip_->AddFile(Win("src.bin").c_str(), TEXT("quiet"), nullptr), S_OK);
    for (const ProgressLog* log : {&fileProgress, &bufferProgress}) {
      ASSERT_FALSE(log->calls.empty());
      // Progress counts source bytes, not compressed ones, so the total is the file's size or the
      // 1000 bytes of the buffer.
      ULONG total = log == &fileProgress ? static_cast<ULONG>(content.size()) : 1000u;
      ULONG previous = 0;
      for (const auto& [reportedTotal, done] : log->calls) {
        EXPECT_EQ(reportedTotal, total);
        // Since previous starts at 0, this rules out a first report of nothing as well as repeated
        // or falling values.
        EXPECT_GT(done, previous);
        previous = done;
      }
      EXPECT_EQ(previous, total);
    }
    EXPECT_GT(fileProgress.calls.size(), 1u);  // one call per block read
  }
}

// Entries in pieces, on one thread and on several: one deflate stream that
// inflates to the source and matches its CRC-32, at sizes on and beside the
// piece boundaries, plain (header rewritten) and encrypted (descriptor).
TEST_F(ZipWriter, PiecesJoinIntoOneStreamOfTheWholeEntry) {
  constexpr size_t kPiece = CPieceDeflater::kPieceSize;
  // The sizes give one short piece, one exact piece, a second piece of a single byte, and three
  // full pieces with a 777-byte tail.
  const size_t sizes[] = {kPiece - 1, kPiece, kPiece + 1, 3 * kPiece + 777};
  std::vector<std::string> contents;
  // The size also serves as the seed, so that the sources differ in more than their length.
  for (size_t size : sizes) contents.push_back(vxtest::SampleContent(size, static_cast<uint32_t>(size)));
  for (const char* threads : {"1", "2", "3", "0"}) {
    SCOPED_TRACE(std::string("deflate threads ") + threads);
    SetVariable("VXBAK_DEFLATE_THREADS", threads);
    for (const char* password : {"", "pw"}) {
      SCOPED_TRACE(*password ? "encrypted" : "plain");
      vxtest::NewZip(zip_);
      ASSERT_EQ(zip_->Create(Win("a.zip").c_str(), password, nullptr), S_OK);
      for (size_t i = 0; i < contents.size(); ++i) {
        // The same file is overwritten for each entry, so AddFile must be done with its source
        // when it returns.
        PutFile(Win("src.bin"), contents[i]);
        ASSERT_EQ(zip_->AddFile(Win("src.bin").c_str(), W(std::to_string(i).c_str()).c_str(), nullptr), S_OK);
      }
      zip_.Reset();
      std::string bytes = GetFile(Win("a.zip"));
      ZipLayout layout = ParseZip(bytes);
      ASSERT_TRUE(layout.valid) << layout.error;
      ASSERT_EQ(layout.entries.size(), contents.size());
      Ref<IQVUnzip> unzip;
      vxtest::NewUnzip(unzip);
      ASSERT_EQ(unzip->Open(Win("a.zip").c_str(), password), S_OK);
      for (size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(contents[i].size());
        const ZipEntryLayout& entry = layout.entries[i];
        EXPECT_EQ(entry.crc, vxtest::Crc32Of(contents[i]));
        EXPECT_EQ(entry.size, contents[i].size());
        EXPECT_EQ(entry.method, 8);
        // Only a plain entry's bytes are a bare deflate stream. Encrypted ones are checked through
        // the unzip interface below, which covers both kinds.
        if (*password == 0) {
          EXPECT_EQ(Inflated(bytes.substr(entry.dataOffset, entry.compressedSize), contents[i].size()), contents[i]);
        }
        ASSERT_TRUE(unzip->FindFirst(W(std::to_string(i).c_str()).c_str()));
        ASSERT_EQ(unzip->ExtractToFile(Win("out.bin").c_str(), nullptr, TRUE), S_OK);
        EXPECT_EQ(GetFile(Win("out.bin")), contents[i]);
      }
    }
  }
}

// The pieces are cut and compressed alike however many threads do it, so an
// archive's bytes do not depend on the machine's cores.
TEST_F(ZipWriter, DeflateThreadsDoNotChangeTheCompressedBytes) {
  std::string content = vxtest::SampleContent(3 * CPieceDeflater::kPieceSize + 5, 3);
  PutFile(Win("src.bin"), content);
  std::string data[2];
  for (int i = 0; i < 2; ++i) {
    SetVariable("VXBAK_DEFLATE_THREADS", i == 0 ? "1" : "4");
    vxtest::NewZip(zip_);
    // Without a password the entry's data is the deflate stream itself, so a difference can only
    // come from the compression.
    ASSERT_EQ(zip_->Create(Win("a.zip").c_str(), nullptr, nullptr), S_OK);
    ASSERT_EQ(zip_->AddFile(Win("src.bin").c_str(), TEXT("piece"), nullptr), S_OK);
    zip_.Reset();
    std::string bytes = GetFile(Win("a.zip"));
    ZipLayout layout = ParseZip(bytes);
    ASSERT_EQ(layout.entries.size(), 1u);
    // Compares just the entry's data and not the whole archive, because the headers carry file
    // times, and reading src.bin may move its access time.
    data[i] = bytes.substr(layout.entries[0].dataOffset, layout.entries[0].compressedSize);
  }
  EXPECT_EQ(data[0], data[1]);
}

// A piece that does not decompress to its input, however it came to be, is
// never written: its entry fails, and the archive takes the next one.
TEST_F(ZipWriter, APieceThatDoesNotInflateToItsInputFailsItsEntry) {
  struct TamperCase {
    const char* what;
    CPieceDeflater::Tamper tamper;
  };
  // Each case breaks a piece differently. Flipping a bit in the middle damages its content; 0xFF
  // sets block type 3, which deflate reserves; clearing bit 0 of the first byte removes the
  // final-block mark of the first block.
  const TamperCase cases[] = {
      {"a changed byte", [](uint8_t* data, size_t length) { data[length / 2] ^= 0x10; }},
      {"an invalid block type", [](uint8_t* data, size_t) { data[0] = 0xFF; }},
      {"no final block", [](uint8_t* data, size_t) { data[0] = static_cast<uint8_t>(data[0] & ~1); }},
  };
  // Two full pieces and nine bytes more, so the entry takes three pieces.
  std::string content = vxtest::SampleContent(2 * CPieceDeflater::kPieceSize + 9, 8);
  PutFile(Win("src.bin"), content);
  for (const char* threads : {"1", "4"}) {
    SetVariable("VXBAK_DEFLATE_THREADS", threads);
    for (const TamperCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", deflate threads " + threads);
      vxtest::NewZip(zip_);
      ASSERT_EQ(zip_->Create(Win("a.zip").c_str(), "pw", nullptr), S_OK);
      CPieceDeflater::SetTamperForTests(c.tamper);
      HRESULT added = zip_->AddFile(Win("src.bin").c_str(), TEXT("tampered"), nullptr);
      // The hook is static and outlives the writer, so it is removed before any check can leave
      // the test and before the next addition, which must succeed.
      CPieceDeflater::SetTamperForTests(nullptr);
      EXPECT_EQ(added, E_FAIL);
      ASSERT_EQ(zip_->AddFile(Win("src.bin").c_str(), TEXT("sound"), nullptr), S_OK);
      ZipLayout layout = Finish(Win("a.zip"));
      ASSERT_EQ(layout.entries.size(), 1u);
      EXPECT_EQ(layout.entries[0].name, "sound");
    }
  }
}

TEST_F(ZipWriter, FailedWritesAndReadsLeaveTheEntryOutAndTheArchiveUsable) {
  if (!vxplat::FaultsAvailable()) GTEST_SKIP() << "needs the platform's fault seam";
  std::string content = vxtest::SampleContent(2 << 20, 5);
  PutFile(Win("src.bin"), content);
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string("deflate threads ") + threads);
    SetVariable("VXBAK_DEFLATE_THREADS", threads);
    vxtest::NewZip(zip_);
    ASSERT_EQ(zip_->Create(Win("a.zip").c_str(), "pw", nullptr), S_OK);
    // An entry written before the failures shows that they do not damage what the archive already
    // holds.
    ASSERT_EQ(zip_->AddBuffer("before", 6, TEXT("before.txt"), nullptr), S_OK);
    vxplat::FailNext("WriteFile", ERROR_DISK_FULL);
    EXPECT_EQ(zip_->AddFile(Win("src.bin").c_str(), TEXT("disk full"), nullptr), E_FAIL);
    // A read that fails half way fails the addition instead of storing a short entry.
    vxplat::FailNext("ReadFile", ERROR_READ_FAULT, 3);
    EXPECT_EQ(zip_->AddFile(Win("src.bin").c_str(), TEXT("read fault"), nullptr), E_FAIL);
    // Drops any failure still armed, so that the addition below runs undisturbed.
    vxplat::ClearFaults();
    ASSERT_EQ(zip_->AddFile(Win("src.bin").c_str(), TEXT("after.bin"), nullptr), S_OK);
    ZipLayout layout = Finish(Win("a.zip"));
    ASSERT_EQ(layout.entries.size(), 2u);
    EXPECT_EQ(layout.entries[0].name, "before.txt");
    EXPECT_EQ(layout.entries[1].name, "after.bin");
    EXPECT_EQ(layout.entries[1].crc, vxtest::Crc32Of(content));

    // Extracting with the password shows that the failed entries left no trace in the encryption
    // or the offsets of the one that follows.
    Ref<IQVUnzip> unzip;
    vxtest::NewUnzip(unzip);
    ASSERT_EQ(unzip->Open(Win("a.zip").c_str(), "pw"), S_OK);
    ASSERT_TRUE(unzip->FindFirst(TEXT("after.bin")));
    EXPECT_EQ(unzip->ExtractToFile(Win("out.bin").c_str(), nullptr, TRUE), S_OK);
    EXPECT_EQ(GetFile(Win("out.bin")), content);
  }
}

// Names are not checked for duplicates: the second addition neither fails nor replaces the first,
// and both entries are listed.
TEST_F(ZipWriter, SameNameTwiceGivesTwoEntries) {
  ASSERT_EQ(zip_->Create(Win("a.zip").c_str(), nullptr, nullptr), S_OK);
  ASSERT_EQ(zip_->AddBuffer("1", 1, TEXT("same"), nullptr), S_OK);
  ASSERT_EQ(zip_->AddBuffer("2", 1, TEXT("same"), nullptr), S_OK);
  EXPECT_EQ(Finish(Win("a.zip")).entries.size(), 2u);
}

}  // namespace
}  // namespace Orvane
