// Joining compressed pieces into one deflate stream: the empty stored block
// behind a piece fits in the padding of its last byte when three bits are
// free there and needs one more byte otherwise; both ways must inflate as one
// stream with standard zlib.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

#include "archive/archive_test_support.h"
#include "archive/piece_deflater.h"

namespace Orvane {
namespace {

std::string InflateAll(const std::vector<uint8_t>& stream, size_t size) {
  std::string out(size + 1, '\0');
  z_stream inflater = {};
  inflateInit2(&inflater, -15);
  inflater.next_in = const_cast<Bytef*>(stream.data());
  inflater.avail_in = static_cast<uInt>(stream.size());
  inflater.next_out = reinterpret_cast<Bytef*>(out.data());
  inflater.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&inflater, Z_FINISH);
  bool whole = result == Z_STREAM_END && inflater.avail_in == 0;
  out.resize(out.size() - inflater.avail_out);
  inflateEnd(&inflater);
  return whole ? out : std::string("<not one stream>");
}

TEST(PieceDeflater, JoinedPiecesInflateAsOneStreamWhateverTheirLastByteLeavesFree) {
  CPieceDeflater deflater;
  ASSERT_TRUE(deflater.Init(8));
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(8);
  ASSERT_NE(compressor, nullptr);
  std::set<size_t> joinBytes;  // what joining added behind a piece: 4 or 5 bytes
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::string first = vxtest::SampleContent(700 + 53 * seed, seed);
    std::string second = vxtest::SampleContent(300 + seed, seed + 100);
    std::vector<uint8_t> piece(CPieceDeflater::CompressedBound(first.size()));
    size_t length = libdeflate_deflate_compress(compressor, first.data(), first.size(), piece.data(), piece.size());
    ASSERT_GT(length, 0u);
    size_t compressed = length;
    ASSERT_TRUE(deflater.CheckAndJoin(reinterpret_cast<const uint8_t*>(first.data()), first.size(), false,
                                      piece.data(), length));
    joinBytes.insert(length - compressed);
    piece.resize(length);

    std::vector<uint8_t> tail(CPieceDeflater::CompressedBound(second.size()));
    size_t tailLength = 0;
    uint32_t crc = 0;
    ASSERT_TRUE(deflater.Deflate(reinterpret_cast<const uint8_t*>(second.data()), second.size(), true, tail.data(),
                                 tailLength, crc));
    EXPECT_EQ(crc, vxtest::Crc32Of(second));
    piece.insert(piece.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(tailLength));
    EXPECT_EQ(InflateAll(piece, first.size() + second.size()), first + second);
  }
  libdeflate_free_compressor(compressor);
  EXPECT_EQ(joinBytes, (std::set<size_t>{4, 5}));
}

// An empty entry is one piece of no bytes: a complete stream of its own.
TEST(PieceDeflater, AnEmptyLastPieceIsACompleteStream) {
  CPieceDeflater deflater;
  ASSERT_TRUE(deflater.Init(8));
  std::vector<uint8_t> out(CPieceDeflater::CompressedBound(0));
  size_t length = 0;
  uint32_t crc = 1;
  ASSERT_TRUE(deflater.Deflate(nullptr, 0, true, out.data(), length, crc));
  out.resize(length);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(InflateAll(out, 0), "");
}

}  // namespace
}  // namespace Orvane
