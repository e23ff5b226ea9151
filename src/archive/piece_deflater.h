// One thread's deflate of an entry's pieces. Each piece is compressed on its
// own with libdeflate (a whole buffer at a time, several times the speed of
// zlib at the same level), then made ready to be joined behind the pieces
// before it into one raw deflate stream:
//
//   - zlib's inflate, stopping at every block boundary (Z_BLOCK), walks the
//     compressed piece, finds where its last block begins, and checks on the
//     way that the piece decompresses to exactly its input;
//   - unless the piece ends the entry, the final-block bit of that last block
//     is cleared and an empty stored block follows, which brings the stream
//     to a byte boundary, so that the next piece can begin with its first
//     block.
//
// An inflater reads the joined pieces as one stream. A piece that fails the
// check is never written: its entry fails instead.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct libdeflate_compressor;

namespace Orvane {

class CPieceDeflater {
 public:
  // The size of the pieces an entry is cut into. Each piece starts without
  // the history before it, which costs a little size: on executables pieces
  // of 512 KiB give archives 0.2 % larger than pieces of 1 MiB (and still 1 %
  // smaller than zip -8's); in return the pieces of eight threads in flight
  // take about 7 MiB instead of 14.
  static constexpr size_t kPieceSize = 512 * 1024;

  // Room that Deflate needs for a piece of `length` bytes.
  static size_t CompressedBound(size_t length);

  CPieceDeflater() = default;
  ~CPieceDeflater();
  CPieceDeflater(const CPieceDeflater&) = delete;
  CPieceDeflater& operator=(const CPieceDeflater&) = delete;

  // Allocates the compressor and the inflater; false without memory.
  bool Init(int level);

  // Compresses `length` bytes of `input` into `output` (CompressedBound
  // bytes of room) ready to be joined, `last` when no piece follows;
  // `outputLength` receives the count of its bytes and `crc` the CRC-32 of
  // the input. False when compressing fails or the result does not
  // decompress to the input.
  bool Deflate(const uint8_t* input, size_t length, bool last, uint8_t* output, size_t& outputLength, uint32_t& crc);

  // Checks that `compressed` is one complete deflate stream whose data are
  // `input`, then readies it for joining as Deflate does.
  bool CheckAndJoin(const uint8_t* input, size_t length, bool last, uint8_t* compressed, size_t& compressedLength);

  // For tests: a function that may change each compressed piece before it is
  // checked, to show that a damaged piece fails its entry. None by default;
  // set it only while no entry is being written.
  using Tamper = void (*)(uint8_t* compressed, size_t length);
  static void SetTamperForTests(Tamper tamper);

 private:
  libdeflate_compressor* compressor_ = nullptr;
  z_stream inflater_ = {};
  bool inflaterReady_ = false;
  std::unique_ptr<uint8_t[]> check_;  // what the check inflates into
};

}  // namespace Orvane
