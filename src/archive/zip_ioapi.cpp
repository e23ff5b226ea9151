#include "archive/zip_ioapi.h"

#include <minizip/ioapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "archive/file_seek.h"

namespace Orvane {

namespace {

// minizip sees the file behind one extra leading byte, at its position 0. It
// takes an end record found at position 0 for "no end record", which would
// make every empty archive unreadable; with the extra byte no record lies
// there, and minizip counts the byte as data ahead of the archive, as it does
// for any archive that begins inside a file.
constexpr uint64_t kLeadingBytes = 1;

// Small reads (headers, names, the directory) are served from a window of
// the file read ahead, so that each costs no system call; reads of a window
// or more go to the file directly.
constexpr size_t kWindowSize = 16 * 1024;
constexpr DWORD kLargestRead = 0x40000000u;

struct CPlatformStream {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool owned = false;
  uint64_t size = 0;      // of the file, learnt at opening: reads stop there
  uint64_t position = 0;  // as minizip sees it: the file position plus the leading byte
  // Where the handle stands, when known. A caller's handle is moved before
  // every read, since the caller may have used it in between.
  uint64_t filePosition = UINT64_MAX;
  // minizip asks whether the last read failed only after a short read. A read
  // that ends early at the end of the file is a failure too: otherwise minizip
  // would take the missing bytes of a truncated header as zeros.
  bool lastReadShort = false;
  std::unique_ptr<uint8_t[]> window;
  uint64_t windowStart = 0;  // file position of window[0]
  size_t windowLength = 0;
};

bool SetPointer(HANDLE file, int64_t distance, DWORD method, uint64_t& result) {
  return SeekFile(file, distance, method, &result);
}

// Reads up to `length` bytes at the file position `at`; the count read.
size_t ReadFileAt(CPlatformStream& stream, uint64_t at, uint8_t* buffer, size_t length) {
  if (at > static_cast<uint64_t>(INT64_MAX)) return 0;
  uint64_t reached = 0;
  if ((!stream.owned || stream.filePosition != at) &&
      !SetPointer(stream.file, static_cast<int64_t>(at), FILE_BEGIN, reached)) {
    stream.filePosition = UINT64_MAX;
    return 0;
  }
  stream.filePosition = at;
  size_t total = 0;
  while (total < length) {
    DWORD wanted = length - total > kLargestRead ? kLargestRead : static_cast<DWORD>(length - total);
    DWORD got = 0;
    if (!ReadFile(stream.file, buffer + total, wanted, &got, nullptr)) {
      stream.filePosition = UINT64_MAX;  // where a failed read left it is not known
      break;
    }
    if (got == 0) break;
    total += got;
    stream.filePosition += got;
  }
  return total;
}

// Reads the window that holds the file position `at` for a read of `length`
// (less than a window): from `at` onward, or, when minizip walks backwards
// (as it does looking for the end record), up to the read's end.
bool FillWindow(CPlatformStream& stream, uint64_t at, size_t length) {
  uint64_t start = at;
  if (stream.windowLength > 0 && at + length <= stream.windowStart) {
    start = at + length > kWindowSize ? at + length - kWindowSize : 0;
  }
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(kWindowSize, stream.size - start));
  stream.windowStart = start;
  stream.windowLength = ReadFileAt(stream, start, stream.window.get(), wanted);
  return stream.windowLength > at - start;
}

voidpf ZCALLBACK OpenStream(voidpf opaque, const void* name, int mode) {
  const auto* source = static_cast<const ZipStreamSource*>(name);
  if (source == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  HANDLE file = source->handle;
  bool owned = false;
  if (source->path != nullptr) {
    file = CreateFileW(source->path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    owned = true;
  }
  if (file == INVALID_HANDLE_VALUE || file == nullptr) return nullptr;
  uint64_t position = 0;
  DWORD sizeHigh = 0;
  SetLastError(NO_ERROR);
  DWORD sizeLow = GetFileSize(file, &sizeHigh);
  bool measured = !(sizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR);
  auto* stream = measured && SetPointer(file, 0, FILE_CURRENT, position) ? new (std::nothrow) CPlatformStream : nullptr;
  if (stream != nullptr) stream->window.reset(new (std::nothrow) uint8_t[kWindowSize]);
  if (stream == nullptr || stream->window == nullptr) {
    delete stream;
    if (owned) CloseHandle(file);
    return nullptr;
  }
  stream->file = file;
  stream->owned = owned;
  stream->size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
  stream->position = position + kLeadingBytes;
  stream->filePosition = position;
  static_cast<ZipStreamContext*>(opaque)->stream = stream;
  return stream;
}

uLong ZCALLBACK ReadStream(voidpf, voidpf opaque, void* buffer, uLong size) {
  auto& stream = *static_cast<CPlatformStream*>(opaque);
  auto* bytes = static_cast<uint8_t*>(buffer);
  uLong total = 0;
  if (stream.position < kLeadingBytes && size > 0) {
    bytes[total++] = 0;
    ++stream.position;
  }
  while (total < size) {
    uint64_t at = stream.position - kLeadingBytes;
    if (at >= stream.size) break;
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(size - total, stream.size - at));
    size_t got = 0;
    if (at >= stream.windowStart && at < stream.windowStart + stream.windowLength) {
      got = std::min<size_t>(wanted, static_cast<size_t>(stream.windowStart + stream.windowLength - at));
      std::memcpy(bytes + total, stream.window.get() + (at - stream.windowStart), got);
    } else if (wanted >= kWindowSize) {
      got = ReadFileAt(stream, at, bytes + total, wanted);
    } else if (!FillWindow(stream, at, wanted)) {
      break;
    }
    total += static_cast<uLong>(got);
    stream.position += got;
    if (got == 0 && wanted >= kWindowSize) break;
  }
  stream.lastReadShort = total < size;
  return total;
}

uLong ZCALLBACK WriteStream(voidpf, voidpf, const void*, uLong) { return 0; }  // read-only

ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf opaque) { return static_cast<CPlatformStream*>(opaque)->position; }

// Only moves the position: the file is read where the next read needs it.
long ZCALLBACK SeekStream(voidpf, voidpf opaque, ZPOS64_T offset, int origin) {
  auto& stream = *static_cast<CPlatformStream*>(opaque);
  uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      base = stream.position;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      base = stream.size + kLeadingBytes;
      break;
    default:
      return -1;
  }
  if (offset > static_cast<uint64_t>(INT64_MAX) - base) return -1;
  stream.position = base + offset;
  return 0;
}

int ZCALLBACK CloseStream(voidpf context, voidpf opaque) {
  auto* stream = static_cast<CPlatformStream*>(opaque);
  if (static_cast<ZipStreamContext*>(context)->stream == stream)
    static_cast<ZipStreamContext*>(context)->stream = nullptr;
  if (stream->owned) CloseHandle(stream->file);
  delete stream;
  return 0;
}

int ZCALLBACK StreamError(voidpf, voidpf opaque) {
  return static_cast<CPlatformStream*>(opaque)->lastReadShort ? 1 : 0;
}

}  // namespace

void FillPlatformFileFunctions(zlib_filefunc64_def_s& functions, ZipStreamContext& context) {
  functions.zopen64_file = OpenStream;
  functions.zread_file = ReadStream;
  functions.zwrite_file = WriteStream;
  functions.ztell64_file = TellStream;
  functions.zseek64_file = SeekStream;
  functions.zclose_file = CloseStream;
  functions.zerror_file = StreamError;
  functions.opaque = &context;
}

size_t ReadStreamAt(ZipStreamContext& context, uint64_t position, void* buffer, size_t length) {
  if (context.stream == nullptr || length > 0xFFFFFFFFu) return 0;
  if (SeekStream(&context, context.stream, position, ZLIB_FILEFUNC_SEEK_SET) != 0) return 0;
  return ReadStream(&context, context.stream, buffer, static_cast<uLong>(length));
}

}  // namespace Orvane
