// minizip's file I/O routed through the platform's file calls, so that archives
// named by a UTF-16 path and archives on a caller's handle (possibly beginning
// at its current position) are read by one code path. The stream learns the
// file's size when it opens and reads ahead: minizip's many small reads and
// seeks (headers, names, the directory) cost no system call each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

struct zlib_filefunc64_def_s;

namespace Orvane {

// What minizip's open call receives as its "file name": a path to open for
// reading (shared with other readers), or a caller's handle, which is read
// from and never closed. Positions are those of the whole file, so an archive
// that begins inside the file is found by its end record as usual.
struct ZipStreamSource {
  LPCWSTR path = nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// Links minizip's callbacks to their reader: holds the stream that minizip
// opened, so that the reader can read bytes that minizip reads wrongly.
struct ZipStreamContext {
  void* stream = nullptr;
};

// Fills minizip's table of file functions with the platform-backed ones.
void FillPlatformFileFunctions(zlib_filefunc64_def_s& functions, ZipStreamContext& context);

// Reads up to `length` bytes at `position`, counted as minizip counts
// positions; the number of bytes read. minizip seeks before each of its own
// reads, so this does not disturb it.
size_t ReadStreamAt(ZipStreamContext& context, uint64_t position, void* buffer, size_t length);

}  // namespace Orvane
