// Deflate of one entry on worker threads. The data are cut into blocks, each
// compressed on a stream of its own that is primed with the 32 KiB before the
// block, and the compressed blocks are joined in order into one raw deflate
// stream: every block but the last ends on a byte boundary with a sync flush,
// the last one carries the final bit. Every inflater reads the result as one
// stream of the same compression level.
//
// Reading and writing stay on the calling thread, in the order of the data;
// the workers only compress and compute the CRC-32 of their blocks, which are
// then combined in order. The workers are started by Run and joined before it
// returns, on every path. At most 2 x threads blocks are in memory at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Orvane {

class CParallelDeflate {
 public:
  // Reads up to `capacity` bytes; true with `got` 0 at the end of the data.
  using Reader = std::function<bool(uint8_t* buffer, size_t capacity, size_t& got)>;
  // Takes the next compressed bytes, which it may change in place.
  using Writer = std::function<bool(uint8_t* data, size_t length)>;

  // Size of the blocks that the data are cut into.
  static constexpr size_t kBlockSize = 128 * 1024;

  // Compresses everything `read` delivers at `level` on `threads` (2 or more)
  // workers and hands the stream to `write`. On success `crc` is the CRC-32
  // of the data read. False when a read, a write, a thread or a compression
  // failed (lack of memory included); the bytes written so far stay written.
  static bool Run(unsigned threads, int level, const Reader& read, const Writer& write, uint32_t& crc) noexcept;
};

}  // namespace Orvane
