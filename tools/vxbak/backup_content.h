// The backed-up content of one backup (its archive's pack.ovzip), read
// through the module's archive reader into memory piece by piece: for the
// commands that hand the content on (cat) or digest it (show --hashes,
// list --sha256). Nothing is written to disk in the clear.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "context.h"
#include "progress_bar.h"

namespace vxcli {

class BackupContent {
 public:
  // Opens the archive named by the row's digests in the quarantine folder
  // under the archive password and finds the content. False with `Error()`
  // saying why (a sentence with the code).
  bool Open(const Context& context, const uint8_t md5[16], uint32_t crc);

  // The content's size, as the archive records it.
  ULONGLONG Size() const { return size_; }

  // Hands the content to `sink` piece by piece, in order; `sink` returns
  // false to stop (its own failure, which it reports). The bar (may be null)
  // follows the bytes. True when the whole content was read and its CRC-32
  // is the one the archive is named after; otherwise false, with Error()
  // set unless the sink stopped.
  bool Read(const std::function<bool(const unsigned char*, size_t)>& sink, ProgressBar* bar);

  const std::string& Error() const { return error_; }

 private:
  ComPtr<IQVUnzip> reader_;
  ULONGLONG size_ = 0;
  uint32_t crc_ = 0;
  std::string error_;
};

}  // namespace vxcli
