// The content digests as text, and the CRC-32 with which `check` verifies
// an archive's content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxcli {

// Lower-case hexadecimal, bytes in order.
std::string HexBytes(const uint8_t* bytes, size_t count);
// Eight lower-case hexadecimal digits, most significant first.
std::string HexCrc(uint32_t crc);

// Parses exactly `count` bytes of hexadecimal text (either case).
bool ParseHexBytes(const std::string& text, uint8_t* bytes, size_t count);
bool ParseHexCrc(const std::string& text, uint32_t& crc);

// The archive's file name in the quarantine folder: the MD5 then the CRC-32
// (most significant byte first) in 40 lower-case hexadecimal digits, ".zqb".
std::string ArchiveName(const uint8_t md5[16], uint32_t crc);
// True for a name of that form (digits in either case).
bool IsArchiveName(const std::string& name);

// The CRC-32 of ZIP and zlib, continued over a further piece of data.
uint32_t ContinueCrc32(uint32_t crc, const void* data, size_t length);

}  // namespace vxcli
