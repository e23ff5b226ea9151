/*
 * Couples one caller, which inflates, with one worker thread through two rings of buffers: raw
 * blocks flow from the worker to the caller, inflated ones back. All counters only grow and are
 * guarded by one mutex; a counter modulo the ring size picks the slot, and the difference of two
 * counters tells how many slots are in use. The read and write functions run with the mutex
 * released, which is what lets them overlap inflating. Start must have succeeded before Next, or
 * its wait has nobody to end it.
 */
#include "archive/raw_feeder.h"

#include <system_error>
#include <utility>

namespace Orvane {

CRawFeeder::CRawFeeder(Reader read, Writer write, size_t outputBlockSize)
    : read_(std::move(read)), write_(std::move(write)), blocks_(kBlocks) {
  for (Block& block : blocks_) block.bytes.resize(kBlockSize);
  if (write_) {
    outputs_.resize(kOutputBlocks);
    for (Block& block : outputs_) block.bytes.resize(outputBlockSize);
  }
}

CRawFeeder::~CRawFeeder() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Run tests this flag before anything else, so buffers still queued are dropped; call
    // FinishWrites first to keep them.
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
  if (holding_) {
    ++consumed_;
    holding_ = false;
    freed_.notify_one();
  }
  filled_.wait(hold, [&] { return produced_ > consumed_ || ended_; });
  // The end or failure shows only after the blocks read before it are used up, and again on every
  // later call.
  if (produced_ == consumed_) return end_;
  const Block& block = blocks_[consumed_ % kBlocks];
  data = block.bytes.data();
  length = block.length;
  holding_ = true;
  return Result::kData;
}

uint8_t* CRawFeeder::OutputBuffer() {
  std::unique_lock<std::mutex> hold(mutex_);
  // With 5 handed back and 2 done, all three slots are queued and the caller waits; at 3 done it
  // gets slot 5 % 3 = 2.
  filled_.wait(hold, [&] { return writeFailed_ || handedBack_ - outputsDone_ < kOutputBlocks; });
  if (writeFailed_) return nullptr;
  return outputs_[handedBack_ % kOutputBlocks].bytes.data();
}

void CRawFeeder::Write(size_t length) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    outputs_[handedBack_ % kOutputBlocks].length = length;
    ++handedBack_;
  }
  freed_.notify_one();
}

uint64_t CRawFeeder::Written() {
  std::lock_guard<std::mutex> hold(mutex_);
  return bytesWritten_;
}

bool CRawFeeder::FinishWrites() {
  std::unique_lock<std::mutex> hold(mutex_);
  filled_.wait(hold, [&] { return outputsDone_ == handedBack_; });
  return !writeFailed_;
}

void CRawFeeder::Run() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    // Writing first: it frees the buffers that the inflater waits for.
    freed_.wait(hold, [&] {
      return stopping_ || handedBack_ > outputsDone_ || (!ended_ && produced_ - consumed_ < kBlocks);
    });
    if (stopping_) return;
    if (handedBack_ > outputsDone_) {
      WriteNext(hold);
    } else if (!ReadAhead(hold) && !write_) {
      // With a write function the thread stays on after the data ends, since inflated output may
      // still arrive.
      return;  // nothing more to do
    }
  }
}

void CRawFeeder::WriteNext(std::unique_lock<std::mutex>& hold) {
  // The buffer is the thread's alone until it is counted as done.
  const Block& block = outputs_[outputsDone_ % kOutputBlocks];
  bool failed = writeFailed_;
  hold.unlock();
  bool written = false;
  if (!failed) {
    try {
      written = write_(block.bytes.data(), block.length);
    } catch (...) {
      written = false;
    }
  }
  hold.lock();
  if (written) bytesWritten_ += block.length;
  if (!written) writeFailed_ = true;  // later buffers are given up
  // Counted even after a failure, otherwise FinishWrites would wait forever.
  ++outputsDone_;
  filled_.notify_one();
}

bool CRawFeeder::ReadAhead(std::unique_lock<std::mutex>& hold) {
  // The block is the thread's alone until it is counted as produced.
  Block* block = &blocks_[produced_ % kBlocks];
  hold.unlock();
  int got = -1;
  try {
    got = read_(block->bytes.data(), block->bytes.size());
  } catch (...) {
    got = -1;
  }
  hold.lock();
  if (got > 0) {
    block->length = static_cast<size_t>(got);
    ++produced_;
  } else {
    ended_ = true;
    end_ = got == 0 ? Result::kEnd : Result::kFailed;
  }
  filled_.notify_one();
  return got > 0;
}

}  // namespace Orvane
