// Deflate of one entry in pieces (CPieceDeflater), on worker threads or on
// the calling thread. The entry is cut into pieces, each compressed on its
// own and joined in order into one raw deflate stream that every inflater
// reads as one.
//
// Reading, and handing the compressed pieces to the writer (which encrypts
// and writes them), stay on the calling thread, in the order of the data.
// With workers, they compress the pieces and compute their CRC-32, which are
// then combined in order; the workers are started by Run and joined before it
// returns, on every path, and at most threads + 2 pieces are in memory at
// once. With no worker the calling thread compresses each piece itself, in
// the same code, and holds at most two pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Orvane {

class CPieceDeflater;

class CParallelDeflate {
 public:
  // Reads up to `capacity` bytes; true with `got` 0 at the end of the data.
  using Reader = std::function<bool(uint8_t* buffer, size_t capacity, size_t& got)>;
  // Takes the next compressed bytes, which it may change in place.
  using Writer = std::function<bool(uint8_t* data, size_t length)>;

  // Compresses everything `read` delivers at `level` and hands the stream to
  // `write`: on `workers` threads (2 or more), or with `workers` 0 on the
  // calling thread with `own`, a deflater ready for `level`. `expectedSize`
  // (the source's size) only sizes the buffers: the data may be longer or
  // shorter. On success `crc` is the CRC-32 of the data read. False when a
  // read, a write, a thread or a compression failed (lack of memory
  // included); the bytes written so far stay written.
  static bool Run(unsigned workers, CPieceDeflater* own, int level, uint64_t expectedSize, const Reader& read,
                  const Writer& write, uint32_t& crc) noexcept;
};

}  // namespace Orvane
