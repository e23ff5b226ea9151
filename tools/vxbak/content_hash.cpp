/*
 * Runs one pass of data through two OpenSSL digest contexts, gated by a flag that is set only when
 * both contexts start and is cleared when the results are taken.
 */
#include "content_hash.h"

#include <openssl/evp.h>

#include "digest.h"

namespace vxcli {

struct ContentHashes::State {
  EVP_MD_CTX* sha256 = nullptr;
  EVP_MD_CTX* sha1 = nullptr;
  bool valid = false;
};

ContentHashes::ContentHashes() : state_(new State) {
  state_->sha256 = EVP_MD_CTX_new();
  state_->sha1 = EVP_MD_CTX_new();
  state_->valid = state_->sha256 != nullptr && state_->sha1 != nullptr &&
                  EVP_DigestInit_ex(state_->sha256, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestInit_ex(state_->sha1, EVP_sha1(), nullptr) == 1;
}

ContentHashes::~ContentHashes() {
  EVP_MD_CTX_free(state_->sha256);
  EVP_MD_CTX_free(state_->sha1);
}

bool ContentHashes::Valid() const { return state_->valid; }

void ContentHashes::Add(const unsigned char* data, size_t length) {
  if (!state_->valid) return;
  EVP_DigestUpdate(state_->sha256, data, length);
  EVP_DigestUpdate(state_->sha1, data, length);
}

void ContentHashes::Finish(std::string& sha256, std::string& sha1) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Cleared first, so that a digest that fails leaves an empty string rather than the caller's old
  // text.
  sha256.clear();
  sha1.clear();
  if (!state_->valid) return;
  if (EVP_DigestFinal_ex(state_->sha256, digest, &length) == 1) sha256 = HexBytes(digest, length);
  if (EVP_DigestFinal_ex(state_->sha1, digest, &length) == 1) sha1 = HexBytes(digest, length);
  // The contexts are finalized now: a later Add is ignored, and a second Finish gives empty
  // strings.
  state_->valid = false;
}

}  // namespace vxcli
