/*
 * Collects what a backup record says about a file: its names and directory data from a directory
 * search, and its MD5 and CRC-32 from one pass over the content. The path form of the fingerprint
 * only opens the file and hands it to the handle form, which rewinds, reads and feeds both digests
 * from the same buffer. The two kinds of data are gathered by separate calls, so the file can
 * change between them.
 */
#include "record/fingerprint.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <vector>

#include "common/hresult.h"
#include "common/unique_handle.h"
#include "path/directory_finder.h"
#include "path/path.h"

namespace Orvane {

namespace {

// Large pieces keep the count of reads (and of system calls) low: 1,600 for
// the largest file that is backed up.
constexpr DWORD kReadPiece = 64 * 1024;

// The HRESULT of the thread's last error: its low 16 bits in 0x8007xxxx.
HRESULT LastErrorAsFailure() { return static_cast<HRESULT>(0x80070000u | (GetLastError() & 0xFFFFu)); }

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

}  // namespace

// zlib takes a 32-bit length, so longer input goes in pieces of at most 1 GiB: 0x90000000 bytes
// become two of 0x40000000 and one of 0x10000000. Length 0 returns the CRC unchanged.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
  const auto* bytes = static_cast<const Bytef*>(data);
  uLong value = crc;
  while (length > 0) {
    uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
    value = crc32(value, bytes, piece);
    bytes += piece;
    length -= piece;
  }
  return static_cast<uint32_t>(value);
}

HRESULT CaptureFileInfo(const WCHAR* path, BackupRecordWithPath& record) {
  record.path.assign(path != nullptr ? path : TEXT(""));
  CopyBoundedText(record.record.path, path);
  CopyBoundedText(record.record.file, FileNamePart(path));

  DirectoryFinder finder;
  if (!finder.StartSearch(path)) {
    finder.CloseSearch();
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  // A reference into the finder, so the fields are copied before the search is closed.
  const WIN32_FIND_DATAW& entry = finder.findData;
  record.record.file_attributes = entry.dwFileAttributes;
  record.record.create_time = entry.ftCreationTime;
  record.record.last_access_time = entry.ftLastAccessTime;
  record.record.last_write_time = entry.ftLastWriteTime;
  record.record.file_size_high = entry.nFileSizeHigh;
  record.record.file_size_low = entry.nFileSizeLow;
  finder.CloseSearch();
  return S_OK;
}

HRESULT ComputeFingerprint(BackupRecord& record, const WCHAR* path) {
  // Full sharing lets a file be read that others hold open for writing or deletion.
  UniqueHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return LastErrorAsFailure();
  return ComputeFingerprintOfHandle(record, file.Get());
}

HRESULT ComputeFingerprintOfHandle(BackupRecord& record, HANDLE file) {
  LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return LastErrorAsFailure();
  // 0xFFFFFFFF is both the failure value and a valid low half of a size; only the last error,
  // cleared beforehand, tells them apart.
  SetLastError(0);
  DWORD sizeHigh = 0;
  DWORD sizeLow = GetFileSize(file, &sizeHigh);
  if (sizeLow == INVALID_FILE_SIZE && GetLastError() != 0) return LastErrorAsFailure();
  if (sizeHigh != 0) return E_FAIL;

  DigestContext md5(EVP_MD_CTX_new());
  if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1) return E_FAIL;
  uint32_t crc = 0;

  std::vector<BYTE> piece(kReadPiece);
  BYTE* buffer = piece.data();
  // The size taken at the start bounds the loop, so bytes appended later are left out. 150,000
  // bytes are read as 65,536, 65,536 and 18,928; an empty file skips the loop and gets CRC 0.
  DWORD remaining = sizeLow;
  while (remaining > 0) {
    DWORD wanted = remaining < kReadPiece ? remaining : kReadPiece;
    DWORD got = 0;
    // A read at the end of the file succeeds with 0 bytes and need not set an error; clearing it
    // keeps a stale code out of the result below.
    SetLastError(0);
    if (!ReadFile(file, buffer, wanted, &got, nullptr)) return LastErrorAsFailure();
    if (got == 0) return HResultFromLastError();  // the file shrank
    if (EVP_DigestUpdate(md5.get(), buffer, got) != 1) return E_FAIL;
    crc = Crc32Update(crc, buffer, got);
    remaining -= got;
  }

  BYTE digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_DigestFinal_ex(md5.get(), digest, &digestLength) != 1 || digestLength != sizeof record.md5) return E_FAIL;
  // The record is first written here, after the last step that can fail, so an error leaves its
  // old digests whole.
  for (size_t i = 0; i < sizeof record.md5; ++i) record.md5[i] = digest[i];
  record.crc32 = crc;
  return S_OK;
}

}  // namespace Orvane
