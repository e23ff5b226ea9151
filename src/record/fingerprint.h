// A file's fingerprint (MD5 and CRC-32 of its content) and directory
// information, captured into its backup record before it is backed up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"
#include "record/records.h"

namespace Orvane {

// Fills the record's path string (whole), `path` field (cut to 259) and
// `file` field from `path`, then attributes, times and size from the
// directory entry. S_OK; 0x80070002 when the search finds nothing (the
// directory fields then keep their initial values).
HRESULT CaptureFileInfo(const WCHAR* path, BackupRecordWithPath& record);

// Reads the file once, sequentially, in 64 KiB pieces and stores its MD5
// and CRC-32 into the record (only on success). The HRESULT of a Win32 error
// when it cannot be opened, sized or read; E_FAIL for 4 GiB or more, or when
// it ends before the size taken at the start.
HRESULT ComputeFingerprint(BackupRecord& record, const WCHAR* path);
// The same over the whole file behind an open handle with read access, read
// from its start; the handle stays open, its position at the end.
HRESULT ComputeFingerprintOfHandle(BackupRecord& record, HANDLE file);

// CRC-32 (zlib's) of `crc` (finished CRC so far, 0 for none) extended by the
// bytes; successive calls chain.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);

}  // namespace Orvane
