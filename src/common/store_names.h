// The names of the store's files that the module and its hosts both write
// or read, spelled here once: the quarantine folder's name and an archive's
// file name, "<MD5><CRC-32>.zqb" (the 16 bytes of the content's MD5, then its
// CRC-32 most significant byte first, two lower-case hexadecimal digits a
// byte). Header-only, for narrow and wide text alike, so that a host needs
// nothing of the module's code to use it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

namespace Orvane {

// The folder of the archives and the index, below the machine's common
// application data folder.
inline constexpr WCHAR kQuarantineFolderName[] = TEXT("VradQuarantine");

inline constexpr size_t kArchiveNameDigits = 40;
inline constexpr size_t kArchiveNameLength = 44;  // the digits and ".zqb"
inline constexpr char kArchiveNameExtension[] = ".zqb";

// The archive's file name of a content whose MD5 is md5[0..15].
template <typename Text>
Text FormatArchiveName(const uint8_t* md5, uint32_t crc32) {
  constexpr char kDigits[] = "0123456789abcdef";
  using Char = typename Text::value_type;
  Text name;
  name.reserve(kArchiveNameLength);
  auto append = [&](uint8_t byte) {
    name.push_back(static_cast<Char>(kDigits[byte >> 4]));
    name.push_back(static_cast<Char>(kDigits[byte & 0x0F]));
  };
  for (size_t i = 0; i < 16; ++i) append(md5[i]);
  for (int shift = 24; shift >= 0; shift -= 8) append(static_cast<uint8_t>(crc32 >> shift));
  for (const char* c = kArchiveNameExtension; *c != 0; ++c) name.push_back(static_cast<Char>(*c));
  return name;
}

// Reads the digests back from `length` characters of a name (digits and
// extension of either case); false when they are not 40 hexadecimal digits
// and ".zqb". md5 (16 bytes) and crc32 may be null when only the form counts.
template <typename Char>
bool ReadArchiveName(const Char* name, size_t length, uint8_t* md5, uint32_t* crc32) {
  if (name == nullptr || length != kArchiveNameLength) return false;
  auto hexValue = [](Char c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
  };
  uint8_t bytes[20];
  for (size_t i = 0; i < 20; ++i) {
    int high = hexValue(name[2 * i]);
    int low = hexValue(name[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  for (size_t i = 0; i < 4; ++i) {
    Char c = name[kArchiveNameDigits + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
    if (c != static_cast<Char>(kArchiveNameExtension[i])) return false;
  }
  if (md5 != nullptr) {
    for (size_t i = 0; i < 16; ++i) md5[i] = bytes[i];
  }
  if (crc32 != nullptr)
    *crc32 = static_cast<uint32_t>(bytes[16]) << 24 | static_cast<uint32_t>(bytes[17]) << 16 |
             static_cast<uint32_t>(bytes[18]) << 8 | bytes[19];
  return true;
}

}  // namespace Orvane
