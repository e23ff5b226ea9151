// SHA-256 and SHA-1 of a content fed piece by piece: the digests analysts
// look content up by in threat databases.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vxcli {

class ContentHashes {
 public:
  ContentHashes();
  ~ContentHashes();
  ContentHashes(const ContentHashes&) = delete;
  ContentHashes& operator=(const ContentHashes&) = delete;

  // False when a digest could not be set up (no memory).
  bool Valid() const;
  void Add(const unsigned char* data, size_t length);
  // Lower-case hex; call once, after the last Add.
  void Finish(std::string& sha256, std::string& sha1);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vxcli
