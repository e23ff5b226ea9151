// An item's raw data read (and decrypted) on a thread of its own, a few
// blocks ahead of the inflater that takes them, so that the two costs
// overlap. The thread lives as long as the object: the destructor stops and
// joins it. While it lives, only the thread calls the read function, in
// order; the caller takes the blocks with Next. At most kBlocks blocks of
// kBlockSize bytes are held.
//
// Given a write function, the same thread also writes the inflated data, so
// that writing (on a memory file system mostly the kernel's page
// allocation) overlaps inflating too: the caller fills the buffers that
// OutputBuffer lends and hands them back with Write; the thread writes them
// in order, before it reads further ahead. At most kOutputBlocks buffers of
// kOutputBlockSize bytes are held.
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
  // Writes all `length` bytes; false when that failed.
  using Writer = std::function<bool(const uint8_t* data, size_t length)>;

  static constexpr size_t kBlocks = 4;
  static constexpr size_t kBlockSize = 128 * 1024;
  static constexpr size_t kOutputBlocks = 3;

  // Lack of memory raises std::bad_alloc. Without a write function (none),
  // the thread only reads.
  CRawFeeder(Reader read, Writer write, size_t outputBlockSize);
  explicit CRawFeeder(Reader read) : CRawFeeder(std::move(read), nullptr, 0) {}
  ~CRawFeeder();
  CRawFeeder(const CRawFeeder&) = delete;
  CRawFeeder& operator=(const CRawFeeder&) = delete;

  // Starts the thread; false when there is none to be had.
  bool Start() noexcept;
  // Waits for the next block: kData with its bytes, valid until the next
  // call; kEnd after the last one; kFailed once a read failed.
  Result Next(const uint8_t*& data, size_t& length);

  // With a write function: waits for a free output buffer of
  // outputBlockSize bytes and lends it until the next Write; null once a
  // write failed.
  uint8_t* OutputBuffer();
  // Hands the buffer lent last back with its first `length` bytes to write.
  void Write(size_t length);
  // Bytes written so far.
  uint64_t Written();
  // Waits until every buffer handed back is written; false when a write failed.
  bool FinishWrites();

 private:
  struct Block {
    std::vector<uint8_t> bytes;
    size_t length = 0;
  };
  void Run();
  // One read ahead into a free block; false once the data ended.
  bool ReadAhead(std::unique_lock<std::mutex>& hold);
  // The oldest output buffer handed back, written.
  void WriteNext(std::unique_lock<std::mutex>& hold);

  Reader read_;
  Writer write_;
  std::vector<Block> blocks_;
  std::vector<Block> outputs_;
  std::mutex mutex_;
  std::condition_variable filled_;  // a block was filled, the data ended, or an output buffer was written
  std::condition_variable freed_;   // a block was taken back, a buffer handed back to write, or the thread must stop
  uint64_t produced_ = 0;           // blocks filled so far
  uint64_t consumed_ = 0;           // blocks the caller is done with
  bool holding_ = false;            // the caller holds block consumed_
  bool ended_ = false;
  Result end_ = Result::kEnd;
  bool stopping_ = false;
  uint64_t handedBack_ = 0;    // output buffers handed back to write
  uint64_t outputsDone_ = 0;   // output buffers written (or given up after a failed write)
  uint64_t bytesWritten_ = 0;
  bool writeFailed_ = false;
  std::thread thread_;
};

}  // namespace Orvane
