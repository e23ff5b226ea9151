// The PKWARE stream cipher against its definition, byte by byte: decryption
// (which runs from tables) and encryption, whole and in pieces of any size.
#include "archive/pkware_crypt.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archive/archive_test_support.h"

namespace Orvane {
namespace {

// The cipher as the ZIP format describes it, one byte at a time.
class DefinitionCipher {
 public:
  explicit DefinitionCipher(const std::string& password) {
    for (char c : password) Update(static_cast<uint8_t>(c));
  }
  uint8_t Encrypt(uint8_t plain) {
    uint8_t cipher = plain ^ StreamByte();
    Update(plain);
    return cipher;
  }
  uint8_t Decrypt(uint8_t cipher) {
    uint8_t plain = cipher ^ StreamByte();
    Update(plain);
    return plain;
  }

 private:
  static uint32_t Crc(uint32_t crc, uint8_t byte) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
    return crc;
  }
  uint8_t StreamByte() const {
    uint32_t temp = (key2_ | 2) & 0xFFFF;
    return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
  }
  void Update(uint8_t plain) {
    key0_ = Crc(key0_, plain);
    key1_ = (key1_ + (key0_ & 0xFF)) * 134775813u + 1;
    key2_ = Crc(key2_, static_cast<uint8_t>(key1_ >> 24));
  }
  uint32_t key0_ = 0x12345678, key1_ = 0x23456789, key2_ = 0x34567890;
};

TEST(PkwareCipher, MatchesTheDefinitionWholeAndInPieces) {
  const std::string password = "{3F7B2C19-D4E6-4A8B-B5C1-9E0F6D2A7B34}";
  std::string plain = vxtest::SampleContent(200000, 9);
  std::string expected;
  DefinitionCipher definition(password);
  for (char c : plain) expected.push_back(static_cast<char>(definition.Encrypt(static_cast<uint8_t>(c))));

  const std::vector<size_t> pieceSizes[] = {{plain.size()}, {1, 2, 3, 11, 4096, 65536}, {0, 7, 1}};
  for (const std::vector<size_t>& pieces : pieceSizes) {
    SCOPED_TRACE(pieces.size());
    // Runs the cipher over `text` in the pieces given, the last size repeating.
    auto run = [&](std::string text, bool encrypt) {
      CPkwareCipher cipher;
      cipher.Init(password.data(), password.size());
      for (size_t at = 0, i = 0; at < text.size(); ++i) {
        size_t length = std::min(pieces[std::min(i, pieces.size() - 1)], text.size() - at);
        auto* bytes = reinterpret_cast<uint8_t*>(text.data() + at);
        encrypt ? cipher.Encrypt(bytes, length) : cipher.Decrypt(bytes, length);
        at += length;
      }
      return text;
    };
    EXPECT_EQ(run(plain, true), expected);
    EXPECT_EQ(run(expected, false), plain);
  }

  // The empty password and a one-byte stream.
  DefinitionCipher empty("");
  uint8_t byte = 0x5A;
  uint8_t enciphered = empty.Encrypt(byte);
  CPkwareCipher cipher;
  cipher.Init(nullptr, 0);
  cipher.Decrypt(&enciphered, 1);
  EXPECT_EQ(enciphered, byte);
}

}  // namespace
}  // namespace Orvane
