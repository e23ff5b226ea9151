#include "archive/zip_reader.h"

#include <libdeflate.h>
#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>

#include "archive/extraction_target.h"
#include "archive/file_seek.h"
#include "archive/zip_format.h"
#include "archive/zip_ioapi.h"
#include "archive/zip_names.h"
#include "archive/zip_times.h"
#include "common/settings.h"

namespace Orvane {

using namespace ZipFormat;

namespace {

// Raw data are read in blocks this large, straight from the archive file.
constexpr ULONG kRawBlockSize = 128 * 1024;
// Items this large are decrypted on a thread of their own when threads are allowed.
constexpr uint64_t kFeederMinimum = 1024 * 1024;
// Name lookups compare at most this many bytes; longer wanted names find nothing.
constexpr size_t kLongestWantedName = 255;
constexpr size_t kLargestExtraField = 0xFFFF;

constexpr DWORD kWindowsAttributeBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;
constexpr uint32_t kUnixDirectoryBit = 0x40000000;   // S_IFDIR in the high 16 bits
constexpr uint32_t kUnixOwnerWriteBit = 0x00800000;  // S_IWUSR in the high 16 bits

unzFile Archive(void* archive) { return static_cast<unzFile>(archive); }

bool IsSeparator(WCHAR c) { return c == '/' || c == '\\'; }

// Hosts whose external attributes carry the Windows bits in their low byte:
// MS-DOS, OS/2-compatible, NTFS and VFAT.
bool HasWindowsAttributes(uint32_t host) { return host == 0 || host == 7 || host == 11 || host == 14; }

DWORD AttributesOf(const unz_file_info64& info) {
  uint32_t host = static_cast<uint32_t>(info.version >> 8) & 0xFF;
  uint32_t external = static_cast<uint32_t>(info.external_fa);
  if (HasWindowsAttributes(host)) return external & kWindowsAttributeBits;
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  if (external & kUnixDirectoryBit) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(external & kUnixOwnerWriteBit)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

// Replaces the item's times by those of an extended-timestamp block in the
// local extra field, as far as the block's flags and its size announce them.
void ApplyExtendedTimestamp(const uint8_t* extra, size_t length, ArchiveItem& item) {
  while (length >= 4) {
    uint16_t tag = GetUint16(extra);
    size_t size = GetUint16(extra + 2);
    extra += 4;
    length -= 4;
    if (size > length) return;
    if (tag == kExtendedTimestampTag && size >= 1) {
      uint8_t flags = extra[0];
      const uint8_t* time = extra + 1;
      size_t left = size - 1;
      FILETIME* targets[] = {&item.writeTime, &item.accessTime, &item.creationTime};
      const uint8_t bits[] = {kTimestampModification, kTimestampAccess, kTimestampCreation};
      for (int i = 0; i < 3; ++i) {
        if (!(flags & bits[i]) || left < 4) continue;
        *targets[i] = UnixSecondsToFileTime(GetUint32(time));
        time += 4;
        left -= 4;
      }
      return;
    }
    extra += size;
    length -= size;
  }
}

// Creates the folders named by the first `end` characters of `path`, one
// level at a time, each only if nothing stands there yet.
void CreateFolders(const WString& path, size_t end) {
  for (size_t i = 1; i <= end && i <= path.size(); ++i) {
    if (i < end && !IsSeparator(path[i])) continue;
    if (IsSeparator(path[i - 1])) continue;  // a root or a doubled separator
    if (i == 2 && path[1] == ':') continue;  // a drive
    WString folder(path, 0, i);
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryW(folder.c_str(), nullptr);
  }
}

bool IsFolder(const WString& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool WriteAll(HANDLE file, const uint8_t* data, ULONG length) {
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(file, data, length, &written, nullptr) || written == 0) return false;
    data += written;
    length -= written;
  }
  return true;
}

}  // namespace

CZipReader::~CZipReader() {
  Close();
  if (inflaterReady_) inflateEnd(&inflater_);
}

bool CZipReader::Open(LPCWSTR path, LPCSTR password) {
  Close();
  if (path == nullptr) return false;
  ZipStreamSource source;
  source.path = path;
  return OpenSource(source, password);
}

bool CZipReader::OpenHandle(HANDLE file, LPCSTR password) {
  Close();
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return false;
  // The archive is found by seeking, so the handle must report its position.
  if (!SeekFile(file, 0, FILE_CURRENT)) return false;
  ZipStreamSource source;
  source.handle = file;
  return OpenSource(source, password);
}

bool CZipReader::OpenSource(const ZipStreamSource& source, LPCSTR password) {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  WString base;
  if (size > 0) {
    base.resize(size);
    DWORD written = GetCurrentDirectoryW(size, base.data());
    base.resize(written < size ? written : 0);
  }
  if (!base.empty() && base.back() != '\\') base.push_back('\\');

  zlib_filefunc64_def functions;
  FillPlatformFileFunctions(functions, stream_);
  unzFile archive = unzOpen2_64(&source, &functions);
  if (archive == nullptr) return false;
  unz_global_info64 global;
  if (unzGetGlobalInfo64(archive, &global) != UNZ_OK || global.number_entry > kMaxEntries) {
    unzClose(archive);
    return false;
  }
  archive_ = archive;
  itemCount_ = static_cast<LONG>(global.number_entry);
  if (!ItemDataAreDisjoint()) {
    Close();
    return false;
  }
  password_.assign(password != nullptr ? password : "");
  baseDirectory.swap(base);
  block_.resize(kExtractBlockSize);
  input_.resize(kRawBlockSize);
  extra_.resize(kLargestExtraField);
  return true;
}

bool CZipReader::ItemDataAreDisjoint() {
  struct Range {
    uint64_t start;
    uint64_t end;
  };
  std::vector<Range> ranges;
  unzFile archive = Archive(archive_);
  // Items whose headers cannot be read are listed but never extracted, so
  // they cannot add output either.
  for (LONG index = 0; index < itemCount_ && GoTo(index); ++index) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) continue;
    if (info.compressed_size == 0 || unzOpenCurrentFile2(archive, nullptr, nullptr, 1) != UNZ_OK) continue;
    uint64_t start = unzGetCurrentFileZStreamPos64(archive);
    unzCloseCurrentFile(archive);
    ranges.push_back({start, start + info.compressed_size});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  for (size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].end) return false;
  }
  return true;
}

void CZipReader::Close() {
  if (archive_ == nullptr) return;
  CloseOpenItem();
  unzClose(Archive(archive_));
  archive_ = nullptr;
  itemCount_ = 0;
  current_ = -1;
  positions_.clear();
}

bool CZipReader::GoTo(LONG index) {
  if (archive_ == nullptr || index < 0 || index >= itemCount_) return false;
  if (index == current_) return true;
  unzFile archive = Archive(archive_);
  if (static_cast<size_t>(index) < positions_.size()) {
    unz64_file_pos position = {positions_[index].offset, positions_[index].number};
    current_ = unzGoToFilePos64(archive, &position) == UNZ_OK ? index : -1;
    return current_ == index;
  }
  // Walk on from the last item whose position is known, learning positions.
  if (positions_.empty()) {
    current_ = unzGoToFirstFile(archive) == UNZ_OK ? 0 : -1;
  } else if (!GoTo(static_cast<LONG>(positions_.size()) - 1)) {
    current_ = -1;
  }
  while (current_ >= 0) {
    if (static_cast<size_t>(current_) == positions_.size()) {
      unz64_file_pos position;
      if (unzGetFilePos64(archive, &position) != UNZ_OK) break;
      positions_.push_back({position.pos_in_zip_directory, position.num_of_file});
    }
    if (current_ == index) return true;
    if (unzGoToNextFile(archive) != UNZ_OK) break;
    ++current_;
  }
  current_ = -1;
  return false;
}

bool CZipReader::ItemCrc(LONG index, uint32_t& crc) {
  CloseOpenItem();
  if (archive_ == nullptr || !GoTo(index)) return false;
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(Archive(archive_), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  crc = static_cast<uint32_t>(info.crc);
  return true;
}

bool CZipReader::GetItem(LONG index, ArchiveItem& item) {
  CloseOpenItem();
  if (archive_ == nullptr) return false;
  if (index == -1) {
    std::memset(&item, 0, sizeof(item));
    item.index = itemCount_;
    return true;
  }
  if (!GoTo(index)) return false;
  unzFile archive = Archive(archive_);
  unz_file_info64 info;
  char storedName[kMaxNameBytes + 1];
  if (unzGetCurrentFileInfo64(archive, &info, storedName, kMaxNameBytes, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  std::memset(&item, 0, sizeof(item));
  item.index = index;
  WString name = FromUtf8(storedName, std::min<size_t>(info.size_filename, kMaxNameBytes));
  MakeRelativeName(name);
  size_t length = std::min<size_t>(name.size(), MAX_PATH - 1);
  std::copy(name.begin(), name.begin() + static_cast<ptrdiff_t>(length), item.name);
  item.attributes = AttributesOf(info);
  FILETIME time;
  DosToFileTime(static_cast<uint16_t>(info.dosDate >> 16), static_cast<uint16_t>(info.dosDate), time);
  item.accessTime = item.creationTime = item.writeTime = time;
  item.compressedSize = static_cast<LONG>(static_cast<uint32_t>(info.compressed_size));
  item.size = static_cast<LONG>(static_cast<uint32_t>(info.uncompressed_size));

  // The extended timestamp lives in the local header's extra field, which is
  // read here: minizip looks for it in the wrong place when bytes precede the
  // archive. An item whose local header cannot be read keeps its DOS times; it
  // is still listed.
  if (unzOpenCurrentFile2(archive, nullptr, nullptr, 1) == UNZ_OK) {
    int extraLength = unzGetLocalExtrafield(archive, nullptr, 0);
    uint64_t dataStart = unzGetCurrentFileZStreamPos64(archive);
    if (extraLength > 0 && static_cast<uint64_t>(extraLength) <= dataStart &&
        static_cast<size_t>(extraLength) <= extra_.size()) {
      size_t got = ReadStreamAt(stream_, dataStart - static_cast<uint64_t>(extraLength), extra_.data(),
                                static_cast<size_t>(extraLength));
      if (got == static_cast<size_t>(extraLength)) ApplyExtendedTimestamp(extra_.data(), got, item);
    }
    unzCloseCurrentFile(archive);
  }
  return true;
}

bool CZipReader::FindItem(LPCWSTR name, ArchiveItem& item) {
  CloseOpenItem();
  std::string wanted;
  if (archive_ == nullptr || !ToUtf8(name, wanted) || wanted.size() > kLongestWantedName) return false;
  unzFile archive = Archive(archive_);
  char storedName[kLongestWantedName + 1];
  for (LONG index = 0; index < itemCount_; ++index) {
    if (!GoTo(index)) return false;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, storedName, sizeof(storedName), nullptr, 0, nullptr, 0) != UNZ_OK) {
      return false;
    }
    if (info.size_filename == wanted.size() &&
        EqualIgnoringAsciiCase(storedName, wanted.size(), wanted.data(), wanted.size())) {
      return GetItem(index, item);
    }
  }
  return false;
}

ULONG CZipReader::ReadComment(char* buffer, ULONG length) {
  if (archive_ == nullptr || buffer == nullptr || length == 0) return 0;
  int copied = unzGetGlobalComment(Archive(archive_), buffer, length);
  return copied > 0 ? static_cast<ULONG>(copied) : 0;
}

bool CZipReader::ResolveTarget(LPCWSTR target, WString& resolved) const {
  if (target == nullptr) return false;
  bool absolute = IsSeparator(target[0]) || (target[0] != 0 && target[1] == ':');
  resolved.assign(absolute ? WString() : baseDirectory);
  resolved.append(target);
  return resolved.size() < MAX_PATH;
}

bool CZipReader::ExtractToPath(LONG index, LPCWSTR target, bool replace, IZipInfoCallback* progress) {
  WString path;
  ArchiveItem item;
  if (!ResolveTarget(target, path) || !GetItem(index, item)) return false;
  if (item.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    size_t end = path.size();
    while (end > 0 && IsSeparator(path[end - 1])) --end;
    CreateFolders(path, end);
    return IsFolder(WString(path, 0, end));
  }
  if (IsFolder(path)) return false;  // a file never replaces a folder
  // The password and the item's headers are checked before anything is
  // made on disk.
  if (!OpenItemData(index)) return false;
  size_t lastSeparator = path.find_last_of(TEXT("/\\"));
  if (lastSeparator != WString::npos) CreateFolders(path, lastSeparator);
  DWORD attributes = item.attributes != 0 ? item.attributes : FILE_ATTRIBUTE_NORMAL;
  CExtractionTarget file;
  if (!file.Create(path, attributes, replace)) {
    CloseOpenItem();
    return false;
  }
  return CopyOpenItemTo(item, file.Handle(), progress) && file.Commit();
}

bool CZipReader::ExtractToHandle(LONG index, HANDLE file, IZipInfoCallback* progress) {
  ArchiveItem item;
  if (file == nullptr || file == INVALID_HANDLE_VALUE || !GetItem(index, item)) return false;
  if (item.attributes & FILE_ATTRIBUTE_DIRECTORY) return true;  // a folder has no data
  return OpenItemData(index) && CopyOpenItemTo(item, file, progress);
}

bool CZipReader::CopyOpenItemTo(const ArchiveItem& item, HANDLE file, IZipInfoCallback* progress) {
  if (deflated_ && decrypting_ && rawRemaining_ >= kFeederMinimum && DeflateThreads() > 1) StartFeeder(file);
  CRawFeeder* writer = feeder_ ? feeder_.get() : nullptr;
  uint64_t reported = 0;
  uint64_t total = static_cast<uint32_t>(item.size);
  // Written in large blocks, which costs fewer calls, but reported in steps
  // of kProgressStep, each after the bytes it counts are written.
  auto report = [&](uint64_t written) {
    while (progress != nullptr && reported < written) {
      reported = std::min<uint64_t>(written, reported + kProgressStep);
      progress->OnProgress(static_cast<ULONG>(reported), static_cast<ULONG>(std::max(total, reported)));
    }
  };
  uint64_t written = 0;
  while (remaining_ > 0) {
    uint8_t* buffer = writer != nullptr ? writer->OutputBuffer() : block_.data();
    ULONG got = 0;
    if (buffer == nullptr || !ReadOpenItem(buffer, kExtractBlockSize, got) ||
        (writer == nullptr && !WriteAll(file, buffer, got))) {
      CloseOpenItem();
      return false;
    }
    if (writer != nullptr) {
      writer->Write(got);
      written = writer->Written();
    } else {
      written += got;
    }
    report(written);
  }
  if (writer != nullptr) {
    if (!writer->FinishWrites()) {
      CloseOpenItem();
      return false;
    }
    written = writer->Written();
  }
  report(written);
  if (!FinishOpenItem()) return false;
  // Best effort, as for any copy: a file system that cannot keep one of the
  // times still has the data.
  SetFileTime(file, &item.creationTime, &item.accessTime, &item.writeTime);
  return true;
}

CZipReader::PieceResult CZipReader::ReadPiece(LONG index, void* buffer, ULONG length) {
  if (openEntry != index) {
    CloseOpenItem();
    if (!OpenItemData(index)) return PieceResult::kFailed;
    openEntry = index;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  ULONG filled = 0;
  while (filled < length && remaining_ > 0) {
    ULONG got = 0;
    if (!ReadOpenItem(bytes + filled, length - filled, got)) {
      CloseOpenItem();
      return PieceResult::kFailed;
    }
    filled += got;
  }
  if (remaining_ > 0) return PieceResult::kMore;
  return FinishOpenItem() ? PieceResult::kDone : PieceResult::kFailed;
}

bool CZipReader::OpenItemData(LONG index) {
  CloseOpenItem();
  if (!GoTo(index)) return false;
  unzFile archive = Archive(archive_);
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated) return false;
  deflated_ = info.compression_method == kMethodDeflated;
  if (deflated_ && !EnsureInflater()) return false;
  if (unzOpenCurrentFile2(archive, nullptr, nullptr, 1) != UNZ_OK) return false;
  itemOpen_ = true;
  rawPosition_ = unzGetCurrentFileZStreamPos64(archive);
  rawRemaining_ = info.compressed_size;
  decrypting_ = false;
  if (info.flag & kFlagEncrypted) {
    // The password is checked on the decrypted encryption header before any
    // data are delivered: its last byte repeats the DOS time's high byte
    // (with a data descriptor) or the CRC-32's high byte.
    cipher_.Init(password_.data(), password_.size());
    decrypting_ = true;
    uint8_t header[kEncryptionHeaderSize];
    uint8_t expected = (info.flag & kFlagDataDescriptor) ? static_cast<uint8_t>(info.dosDate >> 8)
                                                         : static_cast<uint8_t>(info.crc >> 24);
    if (ReadRaw(header, sizeof(header)) != static_cast<int>(sizeof(header)) ||
        header[kEncryptionHeaderSize - 1] != expected) {
      CloseOpenItem();
      return false;
    }
  }
  if (deflated_) {
    inflateReset(&inflater_);
    inflater_.avail_in = 0;
  }
  streamEnded_ = false;
  remaining_ = info.uncompressed_size;
  expectedCrc_ = static_cast<uint32_t>(info.crc);
  crc_ = 0;
  return true;
}

int CZipReader::ReadRaw(uint8_t* buffer, ULONG length) {
  ULONG wanted = static_cast<ULONG>(std::min<uint64_t>(length, rawRemaining_));
  if (wanted == 0) return 0;
  // Straight from the file rather than through minizip, which would copy the
  // bytes once more and compute a CRC-32 of the encrypted data.
  size_t got = ReadStreamAt(stream_, rawPosition_, buffer, wanted);
  if (got < wanted) return -1;  // a read failed, or the archive ends inside the item
  rawPosition_ += got;
  rawRemaining_ -= got;
  if (decrypting_) cipher_.Decrypt(buffer, got);
  return static_cast<int>(got);
}

CZipReader::RawInput CZipReader::NextRawInput() {
  if (feeder_) {
    const uint8_t* data = nullptr;
    size_t length = 0;
    switch (feeder_->Next(data, length)) {
      case CRawFeeder::Result::kData:
        inflater_.next_in = const_cast<Bytef*>(data);
        inflater_.avail_in = static_cast<uInt>(length);
        return RawInput::kData;
      case CRawFeeder::Result::kEnd:
        return RawInput::kEnd;
      default:
        return RawInput::kFailed;
    }
  }
  if (rawRemaining_ == 0) return RawInput::kEnd;
  int read = ReadRaw(input_.data(), static_cast<ULONG>(input_.size()));
  if (read <= 0) return RawInput::kFailed;
  inflater_.next_in = input_.data();
  inflater_.avail_in = static_cast<uInt>(read);
  return RawInput::kData;
}

void CZipReader::StartFeeder(HANDLE target) {
  // From now until the feeder goes, only its thread reads the item's raw data
  // (and touches the stream, the cipher and the raw counts), and writes to
  // the target.
  feeder_ = std::make_unique<CRawFeeder>(
      [this](uint8_t* buffer, size_t length) {
        if (rawRemaining_ == 0) return 0;
        int read = ReadRaw(buffer, static_cast<ULONG>(length));
        return read > 0 ? read : -1;
      },
      [target](const uint8_t* data, size_t length) { return WriteAll(target, data, static_cast<ULONG>(length)); },
      kExtractBlockSize);
  if (!feeder_->Start()) feeder_.reset();  // on this thread, then
}

bool CZipReader::ReadOpenItem(uint8_t* buffer, ULONG wanted, ULONG& got) {
  ULONG want = static_cast<ULONG>(std::min<uint64_t>({remaining_, wanted, 0x40000000u}));
  got = 0;
  if (!deflated_) {
    int read = ReadRaw(buffer, want);
    if (read <= 0) return false;  // the data end before the size the item announces
    got = static_cast<ULONG>(read);
  } else {
    inflater_.next_out = buffer;
    inflater_.avail_out = want;
    while (inflater_.avail_out > 0) {
      bool exhausted = false;
      if (inflater_.avail_in == 0) {
        RawInput input = NextRawInput();
        if (input == RawInput::kFailed) return false;
        exhausted = input == RawInput::kEnd;
      }
      int result = inflate(&inflater_, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        streamEnded_ = true;
        break;
      }
      if (result == Z_BUF_ERROR && inflater_.avail_in == 0 && exhausted) break;  // input exhausted
      if (result != Z_OK && result != Z_BUF_ERROR) return false;
    }
    got = want - inflater_.avail_out;
    if (got == 0) return false;  // the stream ends before the size the item announces
  }
  crc_ = libdeflate_crc32(crc_, buffer, got);  // several times zlib's speed
  remaining_ -= got;
  return true;
}

bool CZipReader::FinishOpenItem() {
  bool intact = remaining_ == 0 && crc_ == expectedCrc_ && EndsAtItsSize();
  CloseOpenItem();
  return intact;
}

bool CZipReader::EndsAtItsSize() {
  // Stored data are read by their size: bytes beyond it are more than the
  // item declares.
  if (!deflated_) return rawRemaining_ == 0;
  if (streamEnded_) return true;
  uint8_t beyond = 0;
  for (;;) {
    bool exhausted = false;
    if (inflater_.avail_in == 0) {
      RawInput input = NextRawInput();
      if (input == RawInput::kFailed) return true;  // no more data: no more output
      exhausted = input == RawInput::kEnd;
    }
    inflater_.next_out = &beyond;
    inflater_.avail_out = 1;
    int result = inflate(&inflater_, Z_NO_FLUSH);
    if (inflater_.avail_out == 0) return false;  // a byte beyond the declared size
    if (result == Z_STREAM_END) return true;
    if (result == Z_BUF_ERROR && inflater_.avail_in == 0 && exhausted) return true;
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
  }
}

void CZipReader::CloseOpenItem() {
  feeder_.reset();  // its thread is joined before the item's state goes
  if (itemOpen_) unzCloseCurrentFile(Archive(archive_));
  itemOpen_ = false;
  openEntry = -1;
  remaining_ = 0;
}

bool CZipReader::EnsureInflater() {
  if (inflaterReady_) return true;
  inflater_ = {};
  if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK) return false;  // raw deflate, as in ZIP entries
  inflaterReady_ = true;
  return true;
}

}  // namespace Orvane
