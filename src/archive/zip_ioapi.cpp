#include "archive/zip_ioapi.h"

#include <minizip/ioapi.h>

#include <new>

namespace Orvane {

namespace {

// minizip sees the file behind one extra leading byte, at its position 0. It
// takes an end record found at position 0 for "no end record", which would
// make every empty archive unreadable; with the extra byte no record lies
// there, and minizip counts the byte as data ahead of the archive, as it does
// for any archive that begins inside a file.
constexpr uint64_t kLeadingBytes = 1;

struct CPlatformStream {
  HANDLE file = INVALID_HANDLE_VALUE;
  bool owned = false;
  // minizip asks whether the last read failed only after a short read. A read
  // that ends early at the end of the file is a failure too: otherwise minizip
  // would take the missing bytes of a truncated header as zeros.
  bool lastReadShort = false;
  uint64_t position = 0;  // as minizip sees it: the file position plus the leading byte
};

bool SetPointer(HANDLE file, int64_t distance, DWORD method, uint64_t& result) {
  LONG high = static_cast<LONG>(distance >> 32);
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(file, static_cast<LONG>(static_cast<DWORD>(distance)), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  result = (static_cast<uint64_t>(static_cast<DWORD>(high)) << 32) | low;
  return true;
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
  auto* stream = SetPointer(file, 0, FILE_CURRENT, position) ? new (std::nothrow) CPlatformStream : nullptr;
  if (stream == nullptr) {
    if (owned) CloseHandle(file);
    return nullptr;
  }
  stream->file = file;
  stream->owned = owned;
  stream->position = position + kLeadingBytes;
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
    DWORD wanted = size - total > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size - total);
    DWORD got = 0;
    if (!ReadFile(stream.file, bytes + total, wanted, &got, nullptr) || got == 0) break;
    total += got;
    stream.position += got;
  }
  stream.lastReadShort = total < size;
  return total;
}

uLong ZCALLBACK WriteStream(voidpf, voidpf, const void*, uLong) { return 0; }  // read-only

ZPOS64_T ZCALLBACK TellStream(voidpf, voidpf opaque) { return static_cast<CPlatformStream*>(opaque)->position; }

long ZCALLBACK SeekStream(voidpf, voidpf opaque, ZPOS64_T offset, int origin) {
  auto& stream = *static_cast<CPlatformStream*>(opaque);
  uint64_t target = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      target = offset;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      target = stream.position + offset;
      break;
    case ZLIB_FILEFUNC_SEEK_END: {
      uint64_t end = 0;
      if (!SetPointer(stream.file, 0, FILE_END, end)) return -1;
      target = end + kLeadingBytes + offset;
      break;
    }
    default:
      return -1;
  }
  // minizip seeks before every read, mostly to where the file already is. A
  // caller's handle is always moved: the caller may have used it in between.
  if (stream.owned && origin != ZLIB_FILEFUNC_SEEK_END && target == stream.position) return 0;
  uint64_t filePosition = target < kLeadingBytes ? 0 : target - kLeadingBytes;
  uint64_t reached = 0;
  if (filePosition > static_cast<uint64_t>(INT64_MAX) ||
      !SetPointer(stream.file, static_cast<int64_t>(filePosition), FILE_BEGIN, reached)) {
    return -1;
  }
  stream.position = target;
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
