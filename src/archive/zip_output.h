// Buffered output of the archive writer over a file handle. Keeps the position
// that the next byte will have in the file, and, on a seekable file, can go
// back to rewrite bytes already written (the local headers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32.h"

namespace Orvane {

class CZipOutput {
 public:
  CZipOutput() = default;
  ~CZipOutput() { Close(); }
  CZipOutput(const CZipOutput&) = delete;
  CZipOutput& operator=(const CZipOutput&) = delete;

  // Starts writing at the handle's current position. A handle that cannot
  // report its position is written as a stream, counting positions from 0.
  // With `owned` the handle is closed by Close.
  void Attach(HANDLE file, bool owned);
  bool Seekable() const { return seekable_; }

  // Position in the file of the next byte written.
  uint64_t Position() const { return committed_ + buffer_.size(); }

  bool Write(const void* data, size_t length);
  bool Flush();
  // Writes `length` bytes at an earlier position and returns to the end.
  // Seekable outputs only.
  bool Overwrite(uint64_t position, const void* data, size_t length);
  // After a failed write: drops what is still buffered and continues after
  // the bytes that did reach the file.
  void Recover();
  // Closes the handle if owned; buffered bytes are not flushed.
  void Close();

 private:
  bool WriteToFile(const uint8_t* data, size_t length);
  bool SeekTo(uint64_t position);

  HANDLE file_ = INVALID_HANDLE_VALUE;
  bool owned_ = false;
  bool seekable_ = false;
  uint64_t committed_ = 0;  // position after the last byte that reached the file
  std::vector<uint8_t> buffer_;
};

}  // namespace Orvane
