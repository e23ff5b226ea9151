// The reading side of the archive engine, over minizip with its file I/O on
// the platform layer. Adds what minizip leaves to its caller: names made
// relative, attributes by the host that wrote the item, times from the DOS
// fields and the extended-timestamp block, the ASCII case-insensitive lookup,
// the password check byte verified before any data are delivered, and the
// CRC-32 and size of every item checked after its last byte.
//
// At most one item's data are open for piecewise reading; every other
// operation on items closes them first. Lack of memory raises std::bad_alloc.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_item.h"
#include "archive/pkware_crypt.h"
#include "archive/zip_ioapi.h"
#include "archive/zip_progress.h"
#include "platform/win32.h"

namespace Orvane {

class CZipReader {
 public:
  enum class PieceResult { kDone, kMore, kFailed };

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

  // Writes the item to a new file at `target` (folders on the way are
  // created; a folder item creates the folder) and stamps it with the item's
  // times. A failed extraction leaves the file as far as it was written.
  bool ExtractToPath(LONG index, LPCWSTR target, IZipInfoCallback* progress);
  // Writes the item at the handle's position and stamps the file's times.
  bool ExtractToHandle(LONG index, HANDLE file, IZipInfoCallback* progress);
  // Fills `buffer` with the next bytes of the item, continuing the previous
  // call on the same item. kDone when the item's last byte was delivered by
  // this call; after kDone or kFailed the next call starts at the beginning.
  PieceResult ReadPiece(LONG index, void* buffer, ULONG length);

 private:
  bool OpenSource(const ZipStreamSource& source, LPCSTR password);
  bool GoTo(LONG index);
  bool OpenItemData(LONG index, uint64_t& size);
  // Reads up to `wanted` bytes of the open item's data, never past its size;
  // false when the data end early or are damaged.
  bool ReadOpenItem(uint8_t* buffer, ULONG wanted, ULONG& got);
  // Reads raw (compressed, encrypted) bytes of the open item and decrypts them.
  int ReadRaw(uint8_t* buffer, ULONG length);
  // Closes the open item; true when its data were all read and match the CRC-32.
  bool FinishOpenItem();
  void CloseOpenItem();
  bool CopyItemTo(LONG index, const ArchiveItem& item, HANDLE file, IZipInfoCallback* progress);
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
  uint64_t rawRemaining_ = 0;
  uint64_t remaining_ = 0;
  uint32_t crc_ = 0;
  uint32_t expectedCrc_ = 0;
  z_stream inflater_ = {};
  bool inflaterReady_ = false;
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
