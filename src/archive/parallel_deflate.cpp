#include "archive/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Orvane {

namespace {

constexpr size_t kWindowSize = 32 * 1024;  // the history that deflate can refer back to
constexpr int kRawDeflateWindowBits = -15;
constexpr int kDeflateMemoryLevel = 8;

enum class BlockState { kFree, kQueued, kDone, kFailed };

// One block of the data: the window before it, the block itself and, once a
// worker is done, its compressed form.
struct Block {
  std::vector<uint8_t> data;  // window, then block
  size_t windowLength = 0;
  size_t length = 0;
  bool last = false;
  std::vector<uint8_t> compressed;
  size_t compressedLength = 0;
  uint32_t crc = 0;
  BlockState state = BlockState::kFree;  // guarded by the queue's mutex

  const uint8_t* Input() const { return data.data() + windowLength; }
};

// Compresses one block on `stream`; may raise std::bad_alloc.
bool CompressBlock(z_stream& stream, Block& block) {
  if (deflateReset(&stream) != Z_OK) return false;
  if (block.windowLength > 0 &&
      deflateSetDictionary(&stream, block.data.data(), static_cast<uInt>(block.windowLength)) != Z_OK) {
    return false;
  }
  stream.next_in = const_cast<Bytef*>(block.Input());
  stream.avail_in = static_cast<uInt>(block.length);
  int flush = block.last ? Z_FINISH : Z_SYNC_FLUSH;
  block.compressedLength = 0;
  for (;;) {
    if (block.compressedLength == block.compressed.size()) block.compressed.resize(block.compressed.size() * 2);
    size_t room = block.compressed.size() - block.compressedLength;
    stream.next_out = block.compressed.data() + block.compressedLength;
    stream.avail_out = static_cast<uInt>(room);
    int result = deflate(&stream, flush);
    if (result == Z_STREAM_ERROR) return false;
    block.compressedLength += room - stream.avail_out;
    // A sync flush is complete once deflate leaves output room unused.
    if (block.last ? result == Z_STREAM_END : stream.avail_out != 0) break;
  }
  block.crc = static_cast<uint32_t>(crc32(0, block.Input(), static_cast<uInt>(block.length)));
  return true;
}

// The blocks waiting for a worker, and the signals between the workers and
// the calling thread.
struct WorkQueue {
  std::mutex mutex;
  std::condition_variable queued;    // a block was queued, or the workers must stop
  std::condition_variable finished;  // a worker finished a block
  std::deque<Block*> waiting;
  bool stopping = false;
};

void WorkerLoop(WorkQueue& queue, int level) {
  z_stream stream = {};
  bool ready =
      deflateInit2(&stream, level, Z_DEFLATED, kRawDeflateWindowBits, kDeflateMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  for (;;) {
    Block* block = nullptr;
    {
      std::unique_lock<std::mutex> hold(queue.mutex);
      queue.queued.wait(hold, [&] { return queue.stopping || !queue.waiting.empty(); });
      if (queue.stopping) break;
      block = queue.waiting.front();
      queue.waiting.pop_front();
    }
    bool compressed = false;
    try {
      compressed = ready && CompressBlock(stream, *block);
    } catch (...) {
      compressed = false;
    }
    {
      std::lock_guard<std::mutex> hold(queue.mutex);
      block->state = compressed ? BlockState::kDone : BlockState::kFailed;
    }
    queue.finished.notify_one();
  }
  if (ready) deflateEnd(&stream);
}

// The workers of one Run: stopped and joined when the holder goes, however
// Run ends.
class WorkerThreads {
 public:
  explicit WorkerThreads(WorkQueue& queue) : queue_(queue) {}
  ~WorkerThreads() {
    {
      std::lock_guard<std::mutex> hold(queue_.mutex);
      queue_.stopping = true;
    }
    queue_.queued.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // May raise std::system_error (no thread) or std::bad_alloc.
  void Start(unsigned count, int level) {
    threads_.reserve(count);
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back(WorkerLoop, std::ref(queue_), level);
  }

 private:
  WorkQueue& queue_;
  std::vector<std::thread> threads_;
};

// The calling thread's side: reads blocks into free slots, queues them, and
// writes the compressed blocks out in order as they complete. The block read
// last is held back until the next read tells whether it is the last one.
class Pipeline {
 public:
  Pipeline(unsigned threads, const CParallelDeflate::Reader& read, const CParallelDeflate::Writer& write)
      : blocks_(2 * static_cast<size_t>(threads)), read_(read), write_(write) {}

  bool Run(WorkerThreads& workers, unsigned threads, int level, uint32_t& crc) {
    workers.Start(threads, level);
    if (!Fill(blocks_[0], nullptr)) return false;
    uint64_t held = 0;  // sequence number of the block held back
    bool holding = true;
    crc = 0;
    while (holding || written_ < queued_) {
      if (holding && (sourceEnded_ || InUse() < blocks_.size())) {
        Block& current = Slot(held);
        bool last = sourceEnded_;
        if (!last) {
          Block& next = Slot(held + 1);
          if (!Fill(next, &current)) return false;
          last = next.length == 0 && sourceEnded_;
        }
        Queue(current, last);
        holding = !last;
        ++held;
        continue;
      }
      Block& head = Slot(written_);
      if (!WaitFor(head)) return false;
      crc = static_cast<uint32_t>(crc32_combine(crc, head.crc, static_cast<z_off_t>(head.length)));
      if (!write_(head.compressed.data(), head.compressedLength)) return false;
      {
        std::lock_guard<std::mutex> hold(queue_.mutex);
        head.state = BlockState::kFree;
      }
      ++written_;
    }
    return true;
  }

  WorkQueue& Work() { return queue_; }

 private:
  Block& Slot(uint64_t sequence) { return blocks_[static_cast<size_t>(sequence % blocks_.size())]; }
  // Slots taken by blocks queued or done but not yet written, and the one held back.
  size_t InUse() const { return static_cast<size_t>(queued_ - written_) + 1; }

  // Reads the next block into `block`, behind the last 32 KiB of the data
  // before it (in `previous`).
  bool Fill(Block& block, const Block* previous) {
    if (block.data.empty()) {
      block.data.resize(kWindowSize + CParallelDeflate::kBlockSize);
      block.compressed.resize(deflateBound(nullptr, CParallelDeflate::kBlockSize) + 64);
    }
    block.windowLength = 0;
    if (previous != nullptr) {
      block.windowLength = std::min(kWindowSize, previous->windowLength + previous->length);
      std::memcpy(block.data.data(), previous->Input() + previous->length - block.windowLength, block.windowLength);
    }
    block.length = 0;
    while (!sourceEnded_ && block.length < CParallelDeflate::kBlockSize) {
      size_t got = 0;
      if (!read_(block.data.data() + block.windowLength + block.length, CParallelDeflate::kBlockSize - block.length,
                 got)) {
        return false;
      }
      if (got == 0) sourceEnded_ = true;
      block.length += got;
    }
    return true;
  }

  void Queue(Block& block, bool last) {
    block.last = last;
    {
      std::lock_guard<std::mutex> hold(queue_.mutex);
      block.state = BlockState::kQueued;
      queue_.waiting.push_back(&block);
    }
    queue_.queued.notify_one();
    ++queued_;
  }

  // Waits until a worker is done with `block`; false when it failed.
  bool WaitFor(Block& block) {
    std::unique_lock<std::mutex> hold(queue_.mutex);
    queue_.finished.wait(hold, [&] { return block.state != BlockState::kQueued; });
    return block.state == BlockState::kDone;
  }

  WorkQueue queue_;
  std::vector<Block> blocks_;
  const CParallelDeflate::Reader& read_;
  const CParallelDeflate::Writer& write_;
  bool sourceEnded_ = false;
  uint64_t queued_ = 0;   // blocks handed to the workers
  uint64_t written_ = 0;  // blocks written out
};

}  // namespace

bool CParallelDeflate::Run(unsigned threads, int level, const Reader& read, const Writer& write,
                           uint32_t& crc) noexcept {
  if (threads < 2) return false;
  try {
    Pipeline pipeline(threads, read, write);
    WorkerThreads workers(pipeline.Work());  // joined before the pipeline goes
    return pipeline.Run(workers, threads, level, crc);
  } catch (...) {
    return false;  // no memory or no thread: the entry fails like any other
  }
}

}  // namespace Orvane
