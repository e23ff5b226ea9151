// The reading side of the archive engine, over minizip with its file I/O on
// the platform layer. Adds what minizip leaves to its caller: names made
// relative, attributes by the host that wrote the item, times from the DOS
// fields and the extended-timestamp block, the ASCII case-insensitive lookup,
// the password check byte verified before any data are delivered, the CRC-32
// and size of every item checked after its last byte (an item never yields
// more than its declared size), and archives whose items share data refused.
//
// Extracting a large encrypted item to a file or handle takes two threads
// when the module's deflate_threads setting allows two or more: one reads,
// decrypts and writes, the calling one inflates and checks.
//
// At most one item's data are open for piecewise reading; every other
// operation on items closes them first. Lack of memory raises std::bad_alloc.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_item.h"
#include "archive/pkware_crypt.h"
#include "archive/raw_feeder.h"
#include "archive/zip_ioapi.h"
#include "archive/zip_progress.h"
#include "platform/win32.h"

namespace Orvane {

class CZipReader {
 public:
  enum class PieceResult { kDone, kMore, kFailed };

  // Extraction writes in blocks of this size, and reports progress after
  // every kProgressStep bytes written.
  static constexpr ULONG kExtractBlockSize = 256 * 1024;
  static constexpr ULONG kProgressStep = 16 * 1024;

  CZipReader() = default;
  ~CZipReader();  // closes the archive
  CZipReader(const CZipReader&) = delete;
  CZipReader& operator=(const CZipReader&) = delete;

  // Opens the file (read only, shared with readers) or reads through the
  // caller's seekable handle, which is never closed. Records the process's
  // current directory as the base of relative targets. False when the file
  // cannot be opened or is no archive the engine reads.
  bool Open(LPCWSTR path, LPCSTR password);
  bool OpenHandle(HANDLE file, LPCSTR password);
  void Close();

  LONG ItemCount() const { return itemCount_; }

  // The item at `index`; -1 gives only the count, in item.index.
  bool GetItem(LONG index, ArchiveItem& item);
  // The first item whose stored name equals `name` (in UTF-8, the ASCII
  // letters without regard to case); false if none. Names of 256 bytes or
  // more in UTF-8 find nothing.
  bool FindItem(LPCWSTR name, ArchiveItem& item);
  // The CRC-32 that the central directory gives the item at `index`.
  bool ItemCrc(LONG index, uint32_t& crc);
  // Copies min(length, comment length) bytes of the comment, adding a
  // terminator when there is room; the count copied, 0 on failure.
  ULONG ReadComment(char* buffer, ULONG length);

  // The absolute form of an extraction target: used as given when it begins
  // with a separator or has a colon as its second character, otherwise below
  // the base directory. False when the result has MAX_PATH characters or more.
  bool ResolveTarget(LPCWSTR target, WString& resolved) const;

  // Writes the item to the file `target` (folders on the way are created; a
  // folder item creates the folder) with the item's attributes and stamps it
  // with the item's times. The item's data are opened, and its password
  // checked, before anything is made on disk. Without `replace` the file is
  // created exclusively, and a failed extraction leaves it as far as it was
  // written. With `replace` an existing file is replaced only by a whole,
  // intact item, through a temporary file beside it (CExtractionTarget); on
  // any failure it stays as it was. A folder at `target` is never replaced.
  bool ExtractToPath(LONG index, LPCWSTR target, bool replace, IZipInfoCallback* progress);
  // Writes the item at the handle's position and stamps the file's times.
  bool ExtractToHandle(LONG index, HANDLE file, IZipInfoCallback* progress);
  // Fills `buffer` with the next bytes of the item, continuing the previous
  // call on the same item. kDone when the item's last byte was delivered by
  // this call; after kDone or kFailed the next call starts at the beginning.
  PieceResult ReadPiece(LONG index, void* buffer, ULONG length);

 private:
  bool OpenSource(const ZipStreamSource& source, LPCSTR password);
  // False when the data of two items overlap: an archive built so that one
  // stream serves many items (an archive bomb) is refused, as standard unzip
  // tools refuse it.
  bool ItemDataAreDisjoint();
  bool GoTo(LONG index);
  bool OpenItemData(LONG index);
  // Reads up to `wanted` bytes of the open item's data, never past its size;
  // false when the data end early or are damaged.
  bool ReadOpenItem(uint8_t* buffer, ULONG wanted, ULONG& got);
  // Reads raw (compressed, encrypted) bytes of the open item and decrypts
  // them: their count, 0 when none remain, -1 when a read fails or the
  // archive ends first.
  int ReadRaw(uint8_t* buffer, ULONG length);
  // Gives the inflater the next block of the item's raw data, from the
  // feeder when one runs: kEnd when none remain.
  enum class RawInput { kData, kEnd, kFailed };
  RawInput NextRawInput();
  // Moves the reading and decryption of the open item, and the writing of
  // its data to `target`, to a thread of its own (when one can be had) until
  // the item is closed.
  void StartFeeder(HANDLE target);
  // Closes the open item; true when its data were all read, match the CRC-32
  // and hold nothing beyond the declared size.
  bool FinishOpenItem();
  // After the declared size was delivered: true when the item's data yield
  // no further byte.
  bool EndsAtItsSize();
  void CloseOpenItem();
  // Writes the open item's data to `file`, checks them and stamps the file
  // with the item's times; the item is closed afterwards.
  bool CopyOpenItemTo(const ArchiveItem& item, HANDLE file, IZipInfoCallback* progress);
  bool EnsureInflater();

  void* archive_ = nullptr;  // minizip's unzFile
  ZipStreamContext stream_;
  std::string password_;
  WString baseDirectory;
  LONG itemCount_ = 0;
  LONG openEntry = -1;  // item open for piecewise reading, -1 for none

  // The item whose data are open: minizip delivers its raw bytes, which are
  // decrypted and inflated here (the distribution's minizip is built without
  // decryption).
  bool itemOpen_ = false;
  bool deflated_ = false;
  bool decrypting_ = false;
  CPkwareCipher cipher_;
  uint64_t rawPosition_ = 0;  // of the next raw byte, as the stream counts
  uint64_t rawRemaining_ = 0;
  std::unique_ptr<CRawFeeder> feeder_;
  uint64_t remaining_ = 0;
  uint32_t crc_ = 0;
  uint32_t expectedCrc_ = 0;
  z_stream inflater_ = {};
  bool inflaterReady_ = false;
  bool streamEnded_ = false;  // the deflate stream reached its end
  std::vector<uint8_t> input_;

  // minizip's current item and the directory positions learnt so far, so that
  // going to an item never walks the directory twice.
  LONG current_ = -1;
  struct DirectoryPosition {
    uint64_t offset;
    uint64_t number;
  };
  std::vector<DirectoryPosition> positions_;
  std::vector<uint8_t> block_;
  std::vector<uint8_t> extra_;
};

}  // namespace Orvane
