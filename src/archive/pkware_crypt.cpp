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
  key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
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
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = CrcStep(table, k2, static_cast<uint8_t>(k1 >> 24));
  }
  key0_ = k0, key1_ = k1, key2_ = k2;
}

void CPkwareCipher::Decrypt(uint8_t* data, size_t length) {
  const z_crc_t* table = CrcTable();
  uint32_t k0 = key0_, k1 = key1_, k2 = key2_;
  for (size_t i = 0; i < length; ++i) {
    uint8_t plain = static_cast<uint8_t>(data[i] ^ StreamByte(k2));
    data[i] = plain;
    k0 = CrcStep(table, k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = CrcStep(table, k2, static_cast<uint8_t>(k1 >> 24));
  }
  key0_ = k0, key1_ = k1, key2_ = k2;
}

}  // namespace Orvane
