/*
 * Gathers small writes in memory and passes them to a file handle in larger ones. The buffer
 * continues where committed_ stops, so the two together give the position of the next byte. A
 * successful Write may only have buffered its bytes, so a disk error can surface in a later call,
 * and a final Flush must come before Close.
 */
#include "archive/zip_output.h"

#include "archive/file_seek.h"

namespace Orvane {

namespace {

// Large enough that headers and small deflate blocks cost no system call each.
constexpr size_t kBufferSize = 256 * 1024;
constexpr DWORD kLargestWrite = 1u << 30;

}  // namespace

void CZipOutput::Attach(HANDLE file, bool owned) {
  Close();
  file_ = file;
  owned_ = owned;
  buffer_.reserve(kBufferSize);
  uint64_t position = 0;
  seekable_ = SeekFile(file, 0, FILE_CURRENT, &position);
  committed_ = seekable_ ? position : 0;
}

bool CZipOutput::Write(const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // With 200 KiB buffered, a write of 100 KiB first flushes the 200 and then buffers the 100; one
  // of 256 KiB or more bypasses the buffer.
  if (buffer_.size() + length > kBufferSize) {
    if (!Flush()) return false;
    if (length >= kBufferSize) return WriteToFile(bytes, length);
  }
  buffer_.insert(buffer_.end(), bytes, bytes + length);
  return true;
}

bool CZipOutput::Flush() {
  if (buffer_.empty()) return true;
  bool written = WriteToFile(buffer_.data(), buffer_.size());
  buffer_.clear();
  return written;
}

bool CZipOutput::Overwrite(uint64_t position, const void* data, size_t length) {
  // The flush comes first because the bytes to be rewritten may still be in the buffer.
  if (!seekable_ || !Flush()) return false;
  bool done = SeekTo(position);
  if (done) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (done && length > 0) {
      DWORD written = 0;
      done = WriteFile(file_, bytes, static_cast<DWORD>(length), &written, nullptr) && written > 0;
      bytes += written;
      length -= written;
    }
  }
  // Back to the end whatever happened, so that later bytes follow the earlier ones.
  return SeekTo(committed_) && done;
}

void CZipOutput::Recover() {
  buffer_.clear();
  if (seekable_) SeekTo(committed_);
}

void CZipOutput::Close() {
  if (owned_ && file_ != INVALID_HANDLE_VALUE && file_ != nullptr) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  owned_ = false;
  buffer_.clear();
}

bool CZipOutput::WriteToFile(const uint8_t* data, size_t length) {
  while (length > 0) {
    DWORD piece = length > kLargestWrite ? kLargestWrite : static_cast<DWORD>(length);
    DWORD written = 0;
    BOOL ok = WriteFile(file_, data, piece, &written, nullptr);
    // Counted before the result is checked, so that a write that fails halfway still leaves
    // committed_ at the true end, where Recover resumes.
    committed_ += written;
    if (!ok || written == 0) return false;
    data += written;
    length -= written;
  }
  return true;
}

bool CZipOutput::SeekTo(uint64_t position) { return SeekFile(file_, static_cast<int64_t>(position), FILE_BEGIN); }

}  // namespace Orvane
