// The writing side of the archive engine: one ZIP archive, its entries
// appended in order, deflated at level 8 (or stored, for names of already
// compressed formats) and, with a password, encrypted with the traditional
// PKWARE cipher. Closing writes the central directory and the end record.
//
// Entry framing: an encrypted entry, and every entry on an output that cannot
// seek, is followed by a data descriptor (flag bit 3); any other entry has its
// local header rewritten with the final CRC-32 and sizes once its data are out.
// Deflated entries are compressed in pieces (CParallelDeflate); the deflater
// of the calling thread and the I/O buffers are allocated once per archive.
// When the module's deflate_threads setting (read at the archive's first
// entry of more than one piece) allows more than one thread, such entries
// are compressed on that many worker threads, which live for the one
// addition.
// Lack of memory raises std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/piece_deflater.h"
#include "archive/pkware_crypt.h"
#include "archive/zip_output.h"
#include "archive/zip_progress.h"
#include "archive/zip_source.h"
#include "platform/win32.h"

namespace Orvane {

class CZipWriter {
 public:
  CZipWriter() = default;
  ~CZipWriter();  // closes the archive if it is still open
  CZipWriter(const CZipWriter&) = delete;
  CZipWriter& operator=(const CZipWriter&) = delete;

  // Creates the file anew (write only, not shared) and starts an empty
  // archive in it. A null or empty password: no encryption. A null or empty
  // comment: none.
  bool Create(LPCWSTR path, LPCSTR password, LPCSTR comment);
  // Starts an archive at the handle's position; the handle is only borrowed.
  // False for a handle that cannot be written.
  bool CreateOnHandle(HANDLE file, LPCSTR password, LPCSTR comment);

  // Each adds one entry; false on any failure. A failure before the local
  // header leaves the archive untouched; a later one leaves the bytes written
  // so far in place but the entry out of the central directory.
  bool AddFile(LPCWSTR sourcePath, LPCWSTR entryName, IZipInfoCallback* progress);
  bool AddHandle(HANDLE source, LPCWSTR entryName, IZipInfoCallback* progress);
  bool AddBuffer(const void* data, DWORD length, LPCWSTR entryName, IZipInfoCallback* progress);

  // Writes the central directory and the end record, then closes the file if
  // the archive opened it. False when any of it could not be written (the
  // archive is then incomplete); true also when no archive was open.
  bool Close();

  // CRC-32 and size of the data of the entry added last (of this archive);
  // false when it has none.
  bool LastEntry(uint32_t& crc, uint64_t& size) const;

 private:
  struct CentralEntry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint32_t externalAttributes = 0;
    uint32_t localOffset = 0;
    uint32_t modificationTime = 0;
  };

  void Start(LPCSTR password, LPCSTR comment);
  bool AddEntry(CZipSource& source, LPCWSTR entryName, IZipInfoCallback* progress);
  bool WriteEntry(CZipSource& source, CentralEntry& entry, bool descriptor, IZipInfoCallback* progress);
  bool WriteStoredData(CZipSource& source, CentralEntry& entry, IZipInfoCallback* progress);
  bool WriteDeflatedData(CZipSource& source, CentralEntry& entry, IZipInfoCallback* progress);
  // The deflate_threads setting, read once per archive.
  unsigned DeflateThreadsOfArchive();
  // Reads the next bytes of the source into `buffer`, counting them and
  // reporting progress.
  bool ReadCounted(CZipSource& source, uint8_t* buffer, DWORD length, IZipInfoCallback* progress, DWORD& got);
  // Reads the next block of the source into the input buffer, adding it to
  // the entry's CRC-32.
  bool ReadBlock(CZipSource& source, CentralEntry& entry, IZipInfoCallback* progress, DWORD& got);
  bool WriteData(uint8_t* data, size_t length);
  bool EnsureDeflater();
  bool WriteCentralDirectory();

  bool open_ = false;
  unsigned deflateThreads_ = 0;  // 0: the setting is not read yet
  CZipOutput output_;
  std::string password_;
  std::string comment_;
  std::vector<CentralEntry> entries_;

  // Per-entry working state, reused for every entry of the archive.
  bool encrypting_ = false;
  uint64_t sourceTotal_ = 0;  // the source's size, for progress
  uint64_t bytesRead_ = 0;
  uint64_t bytesWritten_ = 0;  // data bytes of the entry, encryption header included
  std::vector<uint8_t> input_;
  CPieceDeflater deflater_;  // the calling thread's, for entries compressed without workers
  bool deflaterReady_ = false;
  CPkwareCipher cipher_;
};

}  // namespace Orvane
