/*
 * Computes MD5, CRC-32 and size together as pieces arrive, and reads a whole file through the same
 * digest. The constructor throws when MD5 cannot be set up; DigestFile turns that into an HRESULT,
 * but direct users meet the exception. FinishMd5 ends the MD5, so it must follow the last Update.
 */
#include "digests.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <new>
#include <vector>

#include "common/hresult.h"
#include "common/store_names.h"

namespace vxfleet {

std::string Base64Of(const BYTE* bytes, size_t length) {
  // Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock adds a null: a 16-byte
  // MD5 needs 4 * 6 + 1 = 25, which the resize cuts to 24.
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(length));
  text.resize(written < 0 ? 0 : static_cast<size_t>(written));
  return text;
}

bool ParseArchiveName(const std::string& name, Md5Bytes* md5, DWORD* crc32) {
  uint32_t crc = 0;
  if (!Orvane::ReadArchiveName(name.data(), name.size(), md5->data(), &crc)) return false;
  *crc32 = crc;
  return true;
}

CContentDigest::CContentDigest() : md5_(EVP_MD_CTX_new()) {
  if (md5_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(md5_), EVP_md5(), nullptr) != 1) {
    // Freed here because the destructor does not run when the constructor throws.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(md5_));
    throw std::bad_alloc();
  }
  crc32_ = static_cast<DWORD>(crc32(0L, Z_NULL, 0));
}

CContentDigest::~CContentDigest() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(md5_)); }

void CContentDigest::Update(const void* data, size_t length) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(md5_), data, length);
  const BYTE* bytes = static_cast<const BYTE*>(data);
  size_t left = length;
  while (left > 0) {
    // zlib takes the length as uInt, which can be narrower than size_t, so larger data goes in
    // pieces of at most 1 GiB.
    uInt chunk = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    crc32_ = static_cast<DWORD>(crc32(crc32_, bytes, chunk));
    bytes += chunk;
    left -= chunk;
  }
  size_ += length;
}

Md5Bytes CContentDigest::FinishMd5() {
  Md5Bytes md5{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(md5_), md5.data(), &length);
  return md5;
}

HRESULT DigestFile(HANDLE file, Md5Bytes* md5, ULONGLONG* size) {
  // Reading starts at byte 0 wherever the handle stood, and success leaves it at the end of the
  // file.
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return Orvane::HResultFromLastError();
  try {
    CContentDigest digest;
    std::vector<BYTE> buffer(1 << 20);
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return Orvane::HResultFromLastError();
      if (read == 0) break;
      digest.Update(buffer.data(), read);
    }
    *md5 = digest.FinishMd5();
    *size = digest.Size();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace vxfleet
