// An item's raw data read (and decrypted) on a thread of its own, a few
// blocks ahead of the inflater that takes them, so that the two costs
// overlap. The thread lives as long as the object: the destructor stops and
// joins it. While it lives, only the thread calls the read function, in
// order; the caller takes the blocks with Next. At most kBlocks blocks of
// kBlockSize bytes are held.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Orvane {

class CRawFeeder {
 public:
  enum class Result { kData, kEnd, kFailed };
  // Fills `buffer` with up to `length` of the next bytes: their count, 0 when
  // none remain, a negative value when reading failed.
  using Reader = std::function<int(uint8_t* buffer, size_t length)>;

  static constexpr size_t kBlocks = 4;
  static constexpr size_t kBlockSize = 128 * 1024;

  // Lack of memory raises std::bad_alloc.
  explicit CRawFeeder(Reader read);
  ~CRawFeeder();
  CRawFeeder(const CRawFeeder&) = delete;
  CRawFeeder& operator=(const CRawFeeder&) = delete;

  // Starts the thread; false when there is none to be had.
  bool Start() noexcept;
  // Waits for the next block: kData with its bytes, valid until the next
  // call; kEnd after the last one; kFailed once a read failed.
  Result Next(const uint8_t*& data, size_t& length);

 private:
  struct Block {
    std::vector<uint8_t> bytes;
    size_t length = 0;
  };
  void Run();

  Reader read_;
  std::vector<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable filled_;  // a block was filled, or the data ended
  std::condition_variable freed_;   // a block was taken back, or the thread must stop
  uint64_t produced_ = 0;           // blocks filled so far
  uint64_t consumed_ = 0;           // blocks the caller is done with
  bool holding_ = false;            // the caller holds block consumed_
  bool ended_ = false;
  Result end_ = Result::kEnd;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace Orvane
