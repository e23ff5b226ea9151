#include "archive/zip_writer.h"

#include <libdeflate.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "archive/parallel_deflate.h"
#include "archive/zip_format.h"
#include "archive/zip_names.h"
#include "archive/zip_times.h"
#include "common/settings.h"

namespace Orvane {

using namespace ZipFormat;

namespace {

constexpr int kCompressionLevel = 8;
constexpr size_t kInputBlock = 256 * 1024;  // the size of each read from a source
constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr size_t kMaxComment = 0xFFFF;

// The check byte of an encryption header, for entries with a data descriptor.
uint8_t CheckByte(uint16_t dosTime) { return static_cast<uint8_t>(dosTime >> 8); }

// What the local and central headers share after their fixed part: the name,
// then the extended timestamp block of `extraSize` bytes up to its
// modification time (the local one goes on with two more times).
uint8_t* PutNameAndTimestamp(uint8_t* p, const std::string& name, uint16_t extraSize, uint32_t modificationTime) {
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  p = PutUint16(p, kExtendedTimestampTag);
  // A block's length field leaves out its own tag and length, 4 bytes together. With flags and one
  // time the block takes 4 + 1 + 4 = 9 bytes and records 5; with three times it takes 17 and
  // records 13.
  p = PutUint16(p, static_cast<uint16_t>(extraSize - 4));
  *p++ = kTimestampModification | kTimestampAccess | kTimestampCreation;
  return PutUint32(p, modificationTime);
}

}  // namespace

CZipWriter::~CZipWriter() { Close(); }

bool CZipWriter::Create(LPCWSTR path, LPCSTR password, LPCSTR comment) {
  Close();
  if (path == nullptr) return false;
  // An existing file at the path is emptied at once, and no one else can open it while the handle
  // is held.
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
  output_.Attach(file, true);
  Start(password, comment);
  return true;
}

bool CZipWriter::CreateOnHandle(HANDLE file, LPCSTR password, LPCSTR comment) {
  // Any archive still open is completed first, even if the new handle then proves unusable.
  Close();
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return false;
  // A handle that takes no bytes (closed, foreign, opened for reading only)
  // would fail every addition: an empty write finds out now.
  DWORD written = 0;
  if (!WriteFile(file, "", 0, &written, nullptr)) return false;
  output_.Attach(file, false);
  Start(password, comment);
  return true;
}

void CZipWriter::Start(LPCSTR password, LPCSTR comment) {
  password_.assign(password != nullptr ? password : "");
  comment_.assign(comment != nullptr ? comment : "");
  if (comment_.size() > kMaxComment) comment_.resize(kMaxComment);  // the end record's length is 16 bits
  entries_.clear();
  deflateThreads_ = 0;
  input_.resize(kInputBlock);
  open_ = true;
}

bool CZipWriter::AddFile(LPCWSTR sourcePath, LPCWSTR entryName, IZipInfoCallback* progress) {
  if (!open_) return false;
  CFileSource source;
  if (!source.Open(sourcePath)) return false;
  return AddEntry(source, entryName, progress);
}

bool CZipWriter::AddHandle(HANDLE file, LPCWSTR entryName, IZipInfoCallback* progress) {
  if (!open_ || file == nullptr || file == INVALID_HANDLE_VALUE) return false;
  CFileSource source;
  if (!source.Borrow(file)) return false;
  return AddEntry(source, entryName, progress);
}

bool CZipWriter::AddBuffer(const void* data, DWORD length, LPCWSTR entryName, IZipInfoCallback* progress) {
  // An empty buffer is refused, whereas an empty file is accepted and becomes an entry of size 0.
  if (!open_ || data == nullptr || length == 0) return false;
  CBufferSource source(data, length);
  return AddEntry(source, entryName, progress);
}

bool CZipWriter::AddEntry(CZipSource& source, LPCWSTR entryName, IZipInfoCallback* progress) {
  // Everything that can fail without writing is checked first, so that such a
  // failure leaves the archive as it was.
  CentralEntry entry;
  if (!EncodeEntryName(entryName, entry.name)) return false;
  // The 32-bit test on the size also protects the narrowing to announcedSize in WriteEntry.
  if (entries_.size() >= kMaxEntries || source.size > kMax32) return false;
  uint64_t offset = output_.Position();
  if (offset > kMax32) return false;
  entry.localOffset = static_cast<uint32_t>(offset);
  entry.method = HasStoredSuffix(entry.name) ? kMethodStored : kMethodDeflated;
  if (entry.method == kMethodDeflated && !EnsureDeflater()) return false;
  FileTimeToDos(source.writeTime, entry.dosDate, entry.dosTime);
  entry.modificationTime = FileTimeToUnixSeconds(source.writeTime);
  entry.externalAttributes = source.externalAttributes;
  encrypting_ = !password_.empty();
  // Sizes and CRC-32 are known only after the data. They can be patched into the local header only
  // when the output can seek; otherwise they follow the data. Encrypted entries take the
  // descriptor even on seekable output, because their check byte comes from the time and the flag
  // tells readers so.
  bool descriptor = encrypting_ || !output_.Seekable();
  if (encrypting_) {
    entry.flags = kFlagEncrypted | kFlagDataDescriptor;
  } else if (descriptor) {
    entry.flags = kFlagDataDescriptor;
  } else {
    entry.flags = entry.method == kMethodDeflated ? kFlagMaximumCompression : 0;
  }

  // The entry counts only once all its bytes have reached the file, so that a
  // later failure cannot take them back.
  if (!WriteEntry(source, entry, descriptor, progress) || !output_.Flush() || output_.Position() > kMax32) {
    output_.Recover();
    return false;
  }
  entries_.push_back(std::move(entry));
  return true;
}

bool CZipWriter::WriteEntry(CZipSource& source, CentralEntry& entry, bool descriptor, IZipInfoCallback* progress) {
  uint32_t announcedSize = static_cast<uint32_t>(source.size);
  uint8_t header[kLocalHeaderSize + kMaxNameBytes + kLocalExtraSize];
  uint8_t* p = header;
  p = PutUint32(p, kLocalHeaderSignature);
  p = PutUint16(p, kVersionNeeded);
  p = PutUint16(p, entry.flags);
  p = PutUint16(p, entry.method);
  p = PutUint16(p, entry.dosTime);
  p = PutUint16(p, entry.dosDate);
  p = PutUint32(p, 0);  // CRC-32: in the data descriptor, or rewritten below
  // Stored data have a predictable length: with the format's 12-byte encryption header, a source
  // of 100 bytes announces 112. A deflated length cannot be foretold and stays 0 here.
  uint32_t localCompressed = 0;
  if (descriptor && entry.method == kMethodStored) {
    localCompressed = announcedSize + (encrypting_ ? static_cast<uint32_t>(kEncryptionHeaderSize) : 0);
  }
  p = PutUint32(p, localCompressed);
  p = PutUint32(p, descriptor ? announcedSize : 0);
  p = PutUint16(p, static_cast<uint16_t>(entry.name.size()));
  p = PutUint16(p, kLocalExtraSize);
  p = PutNameAndTimestamp(p, entry.name, kLocalExtraSize, entry.modificationTime);
  p = PutUint32(p, FileTimeToUnixSeconds(source.accessTime));
  p = PutUint32(p, FileTimeToUnixSeconds(source.creationTime));
  if (!output_.Write(header, static_cast<size_t>(p - header))) return false;

  sourceTotal_ = source.size;
  // The counters start after the local header, so bytesWritten_ covers only what the compressed
  // size means: the encryption header, if there is one, and the data.
  bytesRead_ = 0;
  bytesWritten_ = 0;
  entry.crc = 0;
  if (encrypting_) {
    uint8_t encryptionHeader[kEncryptionHeaderSize];
    if (RAND_bytes(encryptionHeader, static_cast<int>(kEncryptionHeaderSize - 1)) != 1) return false;
    encryptionHeader[kEncryptionHeaderSize - 1] = CheckByte(entry.dosTime);
    // The keys start anew from the password for each entry, since a reader decrypts every item on
    // its own. The header must be the first thing through the cipher: it advances the keys that
    // the data depend on, and its last byte lets a reader test the password.
    cipher_.Init(password_.data(), password_.size());
    if (!WriteData(encryptionHeader, kEncryptionHeaderSize)) return false;
  }

  bool dataWritten = entry.method == kMethodStored ? WriteStoredData(source, entry, progress)
                                                   : WriteDeflatedData(source, entry, progress);
  // Compression can make data larger than the source, so the written count needs its own test
  // before the casts below.
  if (!dataWritten || bytesRead_ > kMax32 || bytesWritten_ > kMax32) return false;
  entry.size = static_cast<uint32_t>(bytesRead_);
  entry.compressedSize = static_cast<uint32_t>(bytesWritten_);

  if (descriptor) {
    uint8_t trailer[kDataDescriptorSize];
    uint8_t* t = PutUint32(trailer, kDataDescriptorSignature);
    t = PutUint32(t, entry.crc);
    t = PutUint32(t, entry.compressedSize);
    PutUint32(t, entry.size);
    return output_.Write(trailer, sizeof(trailer));
  }
  // Final values into the local header: flags at offset 6, CRC-32 and sizes at 14.
  uint8_t fixed[kLocalHeaderSize];
  // Only the fixed part is rewritten; the name and timestamp block behind it stay as they are in
  // the file. From offset 14 the three values fill bytes 14 to 25.
  std::memcpy(fixed, header, kLocalHeaderSize);
  PutUint16(fixed + 6, entry.flags);
  uint8_t* f = PutUint32(fixed + 14, entry.crc);
  f = PutUint32(f, entry.compressedSize);
  PutUint32(f, entry.size);
  return output_.Overwrite(entry.localOffset, fixed, kLocalHeaderSize);
}

bool CZipWriter::ReadCounted(CZipSource& source, uint8_t* buffer, DWORD length, IZipInfoCallback* progress,
                             DWORD& got) {
  if (!source.Read(buffer, length, got)) return false;
  if (got == 0) {
    // An empty source still reports once, so that a caller sees it complete.
    if (bytesRead_ == 0 && progress != nullptr) progress->OnProgress(0, 0);
    return true;
  }
  bytesRead_ += got;
  // Tested before the progress call, whose arguments are only 32 bits wide.
  if (bytesRead_ > kMax32) return false;  // beyond the 32-bit archive form
  if (progress != nullptr) {
    progress->OnProgress(static_cast<ULONG>(bytesRead_), static_cast<ULONG>(sourceTotal_));
  }
  return true;
}

bool CZipWriter::ReadBlock(CZipSource& source, CentralEntry& entry, IZipInfoCallback* progress, DWORD& got) {
  if (!ReadCounted(source, input_.data(), static_cast<DWORD>(input_.size()), progress, got)) return false;
  entry.crc = libdeflate_crc32(entry.crc, input_.data(), got);
  return true;
}

bool CZipWriter::WriteStoredData(CZipSource& source, CentralEntry& entry, IZipInfoCallback* progress) {
  for (;;) {
    DWORD got = 0;
    if (!ReadBlock(source, entry, progress, got)) return false;
    if (got == 0) return true;
    if (!WriteData(input_.data(), got)) return false;
  }
}

bool CZipWriter::WriteDeflatedData(CZipSource& source, CentralEntry& entry, IZipInfoCallback* progress) {
  // An entry of one piece has nothing to share out.
  unsigned workers = 0;
  if (sourceTotal_ > CPieceDeflater::kPieceSize && DeflateThreadsOfArchive() > 1) workers = deflateThreads_;
  // Pieces are read in parts of the stored entries' read size, so that
  // progress comes as often as for them.
  auto read = [&](uint8_t* buffer, size_t capacity, size_t& got) {
    DWORD piece = 0;
    bool ok = ReadCounted(source, buffer, static_cast<DWORD>(std::min(capacity, kInputBlock)), progress, piece);
    got = piece;
    return ok;
  };
  auto write = [&](uint8_t* data, size_t length) { return WriteData(data, length); };
  return CParallelDeflate::Run(workers, &deflater_, kCompressionLevel, sourceTotal_, read, write, entry.crc);
}

unsigned CZipWriter::DeflateThreadsOfArchive() {
  if (deflateThreads_ == 0) deflateThreads_ = DeflateThreads();
  return deflateThreads_;
}

bool CZipWriter::WriteData(uint8_t* data, size_t length) {
  // Encrypts in place, so the caller's buffer no longer holds the plain bytes afterwards; the
  // CRC-32 must be taken before. The cipher's state moves with every byte, so pieces have to
  // arrive in exactly the order they take in the file.
  if (encrypting_) cipher_.Encrypt(data, length);
  bytesWritten_ += length;
  return output_.Write(data, length);
}

bool CZipWriter::EnsureDeflater() {
  if (deflaterReady_) return true;
  deflaterReady_ = deflater_.Init(kCompressionLevel);
  return deflaterReady_;
}

bool CZipWriter::Close() {
  if (!open_) return true;
  // Cleared first, so a second Close, such as the destructor's, does nothing and returns true.
  open_ = false;
  bool written = WriteCentralDirectory();
  // Flush stands on the left so that it runs even when the directory failed.
  written = output_.Flush() && written;
  output_.Close();
  entries_.clear();
  return written;
}

bool CZipWriter::LastEntry(uint32_t& crc, uint64_t& size) const {
  // Entries that failed are never remembered, so after a failed addition this still describes the
  // last successful one. After Close there is none.
  if (entries_.empty()) return false;
  crc = entries_.back().crc;
  size = entries_.back().size;
  return true;
}

bool CZipWriter::WriteCentralDirectory() {
  // Fits in 32 bits because AddEntry rejects an entry that ends beyond them.
  uint64_t directoryStart = output_.Position();
  for (const CentralEntry& entry : entries_) {
    // The fixed buffer relies on no name being longer than kMaxNameBytes.
    uint8_t header[kCentralHeaderSize + kMaxNameBytes + kCentralExtraSize];
    uint8_t* p = header;
    p = PutUint32(p, kCentralHeaderSignature);
    p = PutUint16(p, kVersionMadeBy);
    p = PutUint16(p, kVersionNeeded);
    p = PutUint16(p, entry.flags);
    p = PutUint16(p, entry.method);
    p = PutUint16(p, entry.dosTime);
    p = PutUint16(p, entry.dosDate);
    p = PutUint32(p, entry.crc);
    p = PutUint32(p, entry.compressedSize);
    p = PutUint32(p, entry.size);
    p = PutUint16(p, static_cast<uint16_t>(entry.name.size()));
    p = PutUint16(p, kCentralExtraSize);
    p = PutUint16(p, 0);  // comment length
    p = PutUint16(p, 0);  // disk number
    p = PutUint16(p, 0);  // internal attributes
    p = PutUint32(p, entry.externalAttributes);
    p = PutUint32(p, entry.localOffset);
    p = PutNameAndTimestamp(p, entry.name, kCentralExtraSize, entry.modificationTime);
    if (!output_.Write(header, static_cast<size_t>(p - header))) return false;
  }
  // Measured before the end record is written, which does not count as part of the directory.
  uint64_t directorySize = output_.Position() - directoryStart;
  uint8_t end[kEndRecordSize];
  uint8_t* p = PutUint32(end, kEndRecordSignature);
  p = PutUint16(p, 0);  // this disk
  p = PutUint16(p, 0);  // disk with the directory
  p = PutUint16(p, static_cast<uint16_t>(entries_.size()));
  p = PutUint16(p, static_cast<uint16_t>(entries_.size()));
  p = PutUint32(p, static_cast<uint32_t>(directorySize));
  p = PutUint32(p, static_cast<uint32_t>(directoryStart));
  PutUint16(p, static_cast<uint16_t>(comment_.size()));
  // The comment must come last, directly behind its length; Start has cut it to what 16 bits can
  // state.
  return output_.Write(end, sizeof(end)) && output_.Write(comment_.data(), comment_.size());
}

}  // namespace Orvane
