// Digests and their text forms: the archive name that the digests of a
// content make, the MD5 of a file for Content-MD5, and streaming MD5/CRC-32.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/win32.h"

namespace vxfleet {

using Md5Bytes = std::array<BYTE, 16>;

std::string Base64Of(const BYTE* bytes, size_t length);

// The archive name's text forms are the host's (digest.h: ArchiveName,
// HexBytes, HexCrc).
// Reads the digests back from an archive name (hex digits of either case).
// False when `name` is not 40 hex digits followed by ".zqb".
bool ParseArchiveName(const std::string& name, Md5Bytes* md5, DWORD* crc32);

// MD5 and CRC-32 of a stream of bytes.
class CContentDigest {
 public:
  CContentDigest();
  ~CContentDigest();
  CContentDigest(const CContentDigest&) = delete;
  CContentDigest& operator=(const CContentDigest&) = delete;

  void Update(const void* data, size_t length);
  // Ends the MD5; call once.
  Md5Bytes FinishMd5();
  DWORD Crc32() const { return crc32_; }
  ULONGLONG Size() const { return size_; }

 private:
  void* md5_;  // EVP_MD_CTX
  DWORD crc32_ = 0;
  ULONGLONG size_ = 0;
};

// MD5 and size of a whole file, read from its start. An HRESULT of the
// failed read, or E_OUTOFMEMORY.
HRESULT DigestFile(HANDLE file, Md5Bytes* md5, ULONGLONG* size);

}  // namespace vxfleet
