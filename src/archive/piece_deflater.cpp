#include "archive/piece_deflater.h"

#include <libdeflate.h>

#include <atomic>
#include <cstring>
#include <new>

namespace Orvane {

namespace {

constexpr int kRawDeflateWindowBits = -15;
constexpr size_t kCheckBlock = 64 * 1024;
// An empty stored block after the last block of a piece: its 3 header bits
// (not final, type 00) fall in the zero bits that pad the piece's last byte
// when at least 3 are free, otherwise in one more byte; then come LEN 0 and
// NLEN 0xFFFF on the byte boundary.
constexpr uint8_t kEmptyStoredBlock[] = {0x00, 0x00, 0xFF, 0xFF};
constexpr size_t kJoinBytes = 1 + sizeof(kEmptyStoredBlock);
// What zlib's inflate reports in data_type with Z_BLOCK.
constexpr int kUnusedBitsMask = 7;
constexpr int kAtBlockBoundary = 128;

std::atomic<CPieceDeflater::Tamper> g_tamper{nullptr};

}  // namespace

size_t CPieceDeflater::CompressedBound(size_t length) {
  return libdeflate_deflate_compress_bound(nullptr, length) + kJoinBytes;
}

void CPieceDeflater::SetTamperForTests(Tamper tamper) { g_tamper.store(tamper, std::memory_order_relaxed); }

CPieceDeflater::~CPieceDeflater() {
  libdeflate_free_compressor(compressor_);
  if (inflaterReady_) inflateEnd(&inflater_);
}

bool CPieceDeflater::Init(int level) {
  if (compressor_ == nullptr) compressor_ = libdeflate_alloc_compressor(level);
  if (compressor_ == nullptr) return false;
  if (!inflaterReady_) {
    inflater_ = {};
    if (inflateInit2(&inflater_, kRawDeflateWindowBits) != Z_OK) return false;
    inflaterReady_ = true;
  }
  if (!check_) check_.reset(new (std::nothrow) uint8_t[kCheckBlock]);
  return check_ != nullptr;
}

bool CPieceDeflater::Deflate(const uint8_t* input, size_t length, bool last, uint8_t* output, size_t& outputLength,
                             uint32_t& crc) {
  size_t room = CompressedBound(length) - kJoinBytes;
  outputLength = libdeflate_deflate_compress(compressor_, input, length, output, room);
  if (outputLength == 0) return false;
  if (Tamper tamper = g_tamper.load(std::memory_order_relaxed)) tamper(output, outputLength);
  if (!CheckAndJoin(input, length, last, output, outputLength)) return false;
  crc = libdeflate_crc32(0, input, length);
  return true;
}

bool CPieceDeflater::CheckAndJoin(const uint8_t* input, size_t length, bool last, uint8_t* compressed,
                                  size_t& compressedLength) {
  if (compressedLength == 0 || inflateReset(&inflater_) != Z_OK) return false;
  inflater_.next_in = compressed;
  inflater_.avail_in = static_cast<uInt>(compressedLength);
  // Where the header of the block being inflated begins: its first bit is
  // the final-block bit.
  size_t headerByte = 0;
  uint8_t headerBit = 1;
  bool finalBlock = (compressed[0] & 1) != 0;
  size_t produced = 0;
  for (;;) {
    inflater_.next_out = check_.get();
    inflater_.avail_out = static_cast<uInt>(kCheckBlock);
    int result = inflate(&inflater_, Z_BLOCK);
    size_t got = kCheckBlock - inflater_.avail_out;
    bool boundary = (inflater_.data_type & kAtBlockBoundary) != 0;
    // No progress short of a boundary means the piece ended early.
    if (result != Z_OK && !(result == Z_BUF_ERROR && boundary)) return false;
    if (got > length - produced || (got > 0 && std::memcmp(check_.get(), input + produced, got) != 0)) return false;
    produced += got;
    if (!boundary) continue;
    if (finalBlock) break;
    size_t consumed = static_cast<size_t>(inflater_.next_in - compressed);
    int unused = inflater_.data_type & kUnusedBitsMask;
    if (unused != 0) {
      headerByte = consumed - 1;
      headerBit = static_cast<uint8_t>(0x100 >> unused);
    } else {
      if (consumed == compressedLength) return false;  // no final block
      headerByte = consumed;
      headerBit = 1;
    }
    finalBlock = (compressed[headerByte] & headerBit) != 0;
  }
  size_t consumed = static_cast<size_t>(inflater_.next_in - compressed);
  if (consumed != compressedLength || produced != length) return false;
  if (last) return true;

  compressed[headerByte] = static_cast<uint8_t>(compressed[headerByte] & ~headerBit);
  int unused = inflater_.data_type & kUnusedBitsMask;
  compressed[compressedLength - 1] = static_cast<uint8_t>(compressed[compressedLength - 1] & (0xFF >> unused));
  if (unused < 3) compressed[compressedLength++] = 0;
  std::memcpy(compressed + compressedLength, kEmptyStoredBlock, sizeof(kEmptyStoredBlock));
  compressedLength += sizeof(kEmptyStoredBlock);
  return true;
}

}  // namespace Orvane
