/*
 * Puts a file, a lent handle and a memory block behind one forward-only Read, together with the
 * metadata that an entry records. Size, times and attributes are captured once, when the source is
 * opened, borrowed or constructed, and are not refreshed while bytes are read. For files the size
 * is therefore a snapshot, not a count of what Read will deliver.
 */
#include "archive/zip_source.h"

#include <cstring>

#include "archive/file_seek.h"

namespace Orvane {

namespace {

constexpr DWORD kWindowsAttributeBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE;
// Unix file type and permission bits, as they stand in the high 16 bits.
constexpr uint32_t kUnixDirectory = 0x4000;
constexpr uint32_t kUnixRegularFile = 0x8000;
constexpr uint32_t kUnixOwnerRead = 0x0100;
constexpr uint32_t kUnixOwnerWrite = 0x0080;

// A read-only file gives mode 0x8000 | 0x0100 = 0x8100 and low bits 0x01, so 0x81000001.
// Attributes outside the mask are dropped.
uint32_t ExternalAttributesOf(DWORD attributes) {
  uint32_t unixMode = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? kUnixDirectory : kUnixRegularFile;
  unixMode |= kUnixOwnerRead;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) unixMode |= kUnixOwnerWrite;
  return (unixMode << 16) | (attributes & kWindowsAttributeBits);
}

}  // namespace

bool CFileSource::Open(LPCWSTR path) {
  if (path == nullptr) return false;
  owned_.Reset(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!owned_.Valid()) return false;
  file_ = owned_.Get();
  return ReadInformation();
}

// The handle bypasses owned_, so destroying the source does not close it. The rewind means that
// bytes before the caller's position are read too.
bool CFileSource::Borrow(HANDLE file) {
  file_ = file;
  if (!ReadInformation()) return false;
  return SeekFile(file_, 0, FILE_BEGIN);
}

bool CFileSource::ReadInformation() {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file_, &information)) return false;
  size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  creationTime = information.ftCreationTime;
  accessTime = information.ftLastAccessTime;
  writeTime = information.ftLastWriteTime;
  externalAttributes = ExternalAttributesOf(information.dwFileAttributes);
  return true;
}

bool CFileSource::Read(void* buffer, DWORD length, DWORD& got) {
  got = 0;
  return ReadFile(file_, buffer, length, &got, nullptr) != FALSE;
}

CBufferSource::CBufferSource(const void* data, DWORD length)
    : data_(static_cast<const uint8_t*>(data)), remaining_(length) {
  size = length;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  creationTime = accessTime = writeTime = now;
  externalAttributes = kUnixRegularFile << 16;
}

bool CBufferSource::Read(void* buffer, DWORD length, DWORD& got) {
  // Once remaining_ is 0 this yields 0, the end signal that callers wait for.
  got = length < remaining_ ? length : remaining_;
  std::memcpy(buffer, data_, got);
  data_ += got;
  remaining_ -= got;
  return true;
}

}  // namespace Orvane
