// Traditional PKWARE encryption: the three-key stream cipher of the ZIP
// format. One object serves one entry: initialise it from the password, then
// run the 12-byte encryption header and the entry data through it in order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Orvane {

class CPkwareCipher {
 public:
  // Initialises the keys from the password bytes (password may be null when
  // length is 0).
  void Init(const char* password, size_t length);

  // Encrypts (or decrypts) `length` bytes in place, continuing the key stream.
  void Encrypt(uint8_t* data, size_t length);
  void Decrypt(uint8_t* data, size_t length);

 private:
  void UpdateKeys(uint8_t plain);

  uint32_t key0_ = 0;
  uint32_t key1_ = 0;
  uint32_t key2_ = 0;
};

}  // namespace Orvane
