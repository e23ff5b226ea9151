/*
 * Converts digests between bytes and hexadecimal text, and computes CRC-32 from a table built at
 * compile time. Output is in lower case, while parsing takes either case. Archive names go through
 * the shared Orvane functions, which keeps their format in one place.
 */
#include "digest.h"

#include <array>

#include "common/store_names.h"

namespace vxcli {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table = {};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // One step per bit: the low bit shifted out decides whether the polynomial is mixed in. For n
    // = 128, seven shifts bring c to 1 and the eighth step gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

std::string HexBytes(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string HexCrc(uint32_t crc) {
  // Shifts make the text independent of the machine's byte order: 0x1234ABCD gives "1234abcd".
  uint8_t bytes[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
                      static_cast<uint8_t>(crc)};
  return HexBytes(bytes, 4);
}

bool ParseHexBytes(const std::string& text, uint8_t* bytes, size_t count) {
  if (text.size() != count * 2) return false;
  for (size_t i = 0; i < count; ++i) {
    int high = HexValue(text[2 * i]);
    int low = HexValue(text[2 * i + 1]);
    // Pairs before the bad digit are already written, so the output counts only on true.
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

bool ParseHexCrc(const std::string& text, uint32_t& crc) {
  uint8_t bytes[4];
  if (!ParseHexBytes(text, bytes, 4)) return false;
  crc = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  return true;
}

std::string ArchiveName(const uint8_t md5[16], uint32_t crc) {
  return Orvane::FormatArchiveName<std::string>(md5, crc);
}

bool IsArchiveName(const std::string& name) {
  return Orvane::ReadArchiveName(name.data(), name.size(), nullptr, nullptr);
}

uint32_t ContinueCrc32(uint32_t crc, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Undoes the inversion that ended the previous call, so pieces chain: begin with 0 and pass each
  // result back in. A length of 0 returns crc unchanged.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace vxcli
