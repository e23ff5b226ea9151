#include "archive/pkware_crypt.h"

#include <zlib.h>

namespace Orvane {

namespace {

// zlib's CRC-32 table: the cipher's keys advance by single CRC steps.
const z_crc_t* CrcTable() {
  static const z_crc_t* table = get_crc_table();
  return table;
}

inline uint32_t CrcStep(const z_crc_t* table, uint32_t crc, uint8_t byte) {
  return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

inline uint8_t StreamByte(uint32_t key2) {
  uint32_t temp = (key2 | 2) & 0xFFFF;
  return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

constexpr uint32_t kKey1Multiplier = 134775813u;

// The stream byte is the same for the four values of key2's two low bits.
inline uint32_t StreamIndex(uint32_t key2) { return (key2 >> 2) & 0x3FFF; }

struct DecryptTables {
  DecryptTables() {
    const z_crc_t* table = CrcTable();
    for (uint32_t i = 0; i < 0x4000; ++i) streamCrcLow[i] = static_cast<uint8_t>(table[StreamByte(i << 2)]);
    for (uint32_t i = 0; i < 256; ++i) crcBits2To15[i] = static_cast<uint16_t>(StreamIndex(table[i]));
  }
  uint8_t streamCrcLow[0x4000];  // by StreamIndex(key2): low byte of the CRC entry of its stream byte
  uint16_t crcBits2To15[256];    // StreamIndex of each CRC table entry
};

const DecryptTables& Tables() {
  static const DecryptTables tables;
  return tables;
}

}  // namespace

void CPkwareCipher::Init(const char* password, size_t length) {
  key0_ = 0x12345678;
  key1_ = 0x23456789;
  key2_ = 0x34567890;
  for (size_t i = 0; i < length; ++i) UpdateKeys(static_cast<uint8_t>(password[i]));
}

void CPkwareCipher::UpdateKeys(uint8_t plain) {
  const z_crc_t* table = CrcTable();
  key0_ = CrcStep(table, key0_, plain);
  key1_ = (key1_ + (key0_ & 0xFF)) * kKey1Multiplier + 1;
  key2_ = CrcStep(table, key2_, static_cast<uint8_t>(key1_ >> 24));
}

// The loops keep the keys in locals: this runs over every byte of every
// encrypted entry.
void CPkwareCipher::Encrypt(uint8_t* data, size_t length) {
  const z_crc_t* table = CrcTable();
  uint32_t k0 = key0_, k1 = key1_, k2 = key2_;
  for (size_t i = 0; i < length; ++i) {
    uint8_t plain = data[i];
    data[i] = static_cast<uint8_t>(plain ^ StreamByte(k2));
    k0 = CrcStep(table, k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * kKey1Multiplier + 1;
    k2 = CrcStep(table, k2, static_cast<uint8_t>(k1 >> 24));
  }
  key0_ = k0, key1_ = k1, key2_ = k2;
}

// Decryption cannot overlap its steps as encryption does: the key update
// needs the plaintext byte, which needs the stream byte of the current key2.
// The loop keeps that chain short:
//  - the stream byte depends on bits 2..15 of key2 only, and key1 needs only
//    the low byte of the CRC table entry of that byte: one table of the 14
//    bits gives it, while the plaintext comes from the arithmetic, off the
//    chain;
//  - the CRC table is linear (T[a ^ b] = T[a] ^ T[b]), so the parts of key0
//    and key2 known early are combined apart from the chain;
//  - key1 * M + 1 is computed a step ahead, leaving one multiplication on it.
void CPkwareCipher::Decrypt(uint8_t* data, size_t length) {
  const z_crc_t* table = CrcTable();
  const DecryptTables& tables = Tables();
  uint32_t k0 = key0_, k1 = key1_, k2 = key2_;
  uint32_t k1Scaled = k1 * kKey1Multiplier + 1;
  uint32_t streamIndex = StreamIndex(k2);
  for (size_t i = 0; i < length; ++i) {
    uint8_t cipher = data[i];
    uint8_t stream = StreamByte(k2);
    data[i] = static_cast<uint8_t>(cipher ^ stream);
    uint32_t k0Part = CrcStep(table, k0, cipher);  // key0's step without the stream byte
    uint32_t k0Low = (k0Part & 0xFF) ^ tables.streamCrcLow[streamIndex];
    k1 = k1Scaled + k0Low * kKey1Multiplier;
    k1Scaled = k1 * kKey1Multiplier + 1;
    uint32_t top = k1 >> 24;
    uint32_t k2Part = CrcStep(table, k2, 0);  // key2's step without key1's byte
    k0 = k0Part ^ table[stream];
    streamIndex = tables.crcBits2To15[top] ^ StreamIndex(k2Part);
    k2 = k2Part ^ static_cast<uint32_t>(table[top]);
  }
  key0_ = k0, key1_ = k1, key2_ = k2;
}

}  // namespace Orvane
