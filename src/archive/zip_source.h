// Sources of the archive writer's entries: a named file, a caller's file
// handle or a memory buffer, each with the size, times and attributes that
// its entry records.
#pragma once

#include <cstdint>

#include "common/unique_handle.h"
#include "platform/win32.h"

namespace Orvane {

class CZipSource {
 public:
  virtual ~CZipSource() = default;

  // Reads up to `length` bytes. True with `got` 0 at the end of the source;
  // false when the read failed.
  virtual bool Read(void* buffer, DWORD length, DWORD& got) = 0;

  uint64_t size = 0;
  FILETIME creationTime = {};
  FILETIME accessTime = {};
  FILETIME writeTime = {};
  // External attributes of the entry: Windows bits low, Unix mode high.
  uint32_t externalAttributes = 0;
};

// A file, opened by path or lent as a handle; read from its beginning.
class CFileSource final : public CZipSource {
 public:
  // Opens `path` for reading (existing files only, others may read too).
  bool Open(LPCWSTR path);
  // Uses the caller's handle, which stays open; rewinds it first.
  bool Borrow(HANDLE file);
  bool Read(void* buffer, DWORD length, DWORD& got) override;

 private:
  bool ReadInformation();

  UniqueHandle owned_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

// A memory buffer, stamped with the current time.
class CBufferSource final : public CZipSource {
 public:
  CBufferSource(const void* data, DWORD length);
  bool Read(void* buffer, DWORD length, DWORD& got) override;

 private:
  const uint8_t* data_;
  DWORD remaining_;
};

}  // namespace Orvane
