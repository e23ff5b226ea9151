/*
 * Moves data from a reader callback to the caller through a ring of blocks filled on a second
 * thread. Two counters that only grow, guarded by the mutex, steer both sides: produced_ minus
 * consumed_ is the number of blocks filled and not yet given back, and each counter modulo kBlocks
 * picks a slot.
 */
#include "archive/raw_feeder.h"

#include <system_error>
#include <utility>

namespace Orvane {

CRawFeeder::CRawFeeder(Reader read) : read_(std::move(read)), blocks_(kBlocks) {
  for (Block& block : blocks_) block.bytes.resize(kBlockSize);
}

CRawFeeder::~CRawFeeder() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  freed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool CRawFeeder::Start() noexcept {
  try {
    thread_ = std::thread(&CRawFeeder::Run, this);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

CRawFeeder::Result CRawFeeder::Next(const uint8_t*& data, size_t& length) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The block handed out last is given back only now, so the thread cannot refill it while the
  // caller still reads it.
  if (holding_) {
    ++consumed_;
    holding_ = false;
    freed_.notify_one();
  }
  filled_.wait(hold, [&] { return produced_ > consumed_ || ended_; });
  // Blocks filled before the end or a failure are still delivered first, since end_ is returned
  // only once the counters meet.
  if (produced_ == consumed_) return end_;
  const Block& block = blocks_[consumed_ % kBlocks];
  data = block.bytes.data();
  length = block.length;
  holding_ = true;
  return Result::kData;
}

void CRawFeeder::Run() {
  for (;;) {
    Block* block = nullptr;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      freed_.wait(hold, [&] { return stopping_ || produced_ - consumed_ < kBlocks; });
      if (stopping_) return;
      block = &blocks_[produced_ % kBlocks];
    }
    // The block is the thread's alone until it is counted as produced.
    int got = -1;
    // An exception that left the thread's function would end the process, so it becomes a failed
    // read.
    try {
      got = read_(block->bytes.data(), block->bytes.size());
    } catch (...) {
      got = -1;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (got > 0) {
        block->length = static_cast<size_t>(got);
        ++produced_;
      } else {
        ended_ = true;
        end_ = got == 0 ? Result::kEnd : Result::kFailed;
      }
    }
    filled_.notify_one();
    if (got <= 0) return;
  }
}

}  // namespace Orvane
