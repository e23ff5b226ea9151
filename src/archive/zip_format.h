// Constants of the ZIP container and little-endian field helpers shared by the
// writing and the reading side of the archive engine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Orvane {
namespace ZipFormat {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kDataDescriptorSignature = 0x08074B50;

constexpr uint16_t kVersionNeeded = 20;
// Host 11 (NTFS) in the high byte, version 2.3 in the low byte.
constexpr uint16_t kVersionMadeBy = 0x0B17;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagMaximumCompression = 0x0002;  // the hint for deflate levels 8 and 9
constexpr uint16_t kFlagDataDescriptor = 0x0008;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kDataDescriptorSize = 16;
constexpr size_t kEncryptionHeaderSize = 12;

// Extended timestamp block: tag, then flags (bit 0 modification, bit 1 access,
// bit 2 creation) and the times that the flags announce, in that order.
constexpr uint16_t kExtendedTimestampTag = 0x5455;
constexpr uint8_t kTimestampModification = 0x01;
constexpr uint8_t kTimestampAccess = 0x02;
constexpr uint8_t kTimestampCreation = 0x04;
constexpr uint16_t kLocalExtraSize = 17;   // 4-byte block header + flags + three times
constexpr uint16_t kCentralExtraSize = 9;  // 4-byte block header + flags + modification time

// Longest entry name, in bytes of its stored (UTF-8) form.
constexpr size_t kMaxNameBytes = 259;
// Largest value of the 16-bit entry count of the end record.
constexpr size_t kMaxEntries = 0xFFFF;

inline uint8_t* PutUint16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  return out + 2;
}

inline uint8_t* PutUint32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
  return out + 4;
}

inline uint16_t GetUint16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

inline uint32_t GetUint32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) | (static_cast<uint32_t>(in[2]) << 16) |
         (static_cast<uint32_t>(in[3]) << 24);
}

}  // namespace ZipFormat
}  // namespace Orvane
