/*
 * Draws secrets from OpenSSL's random generator as hexadecimal text and compares them.
 */
#include "console/secrets.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace vxconsole {

std::string RandomToken() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return text;
}

bool SameSecret(const std::string& a, const std::string& b) {
  // Two empty strings do not match, so the empty result of a failed RandomToken never passes as a
  // secret.
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vxconsole
