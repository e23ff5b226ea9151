#include "archive/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/piece_deflater.h"

namespace Orvane {

namespace {

// Pieces in flight beyond one per worker: the one the calling thread is
// reading and the one it is writing.
constexpr size_t kExtraPieces = 2;
// Without workers: the piece being written and the one read after it.
constexpr size_t kPiecesWithoutWorkers = 2;

enum class PieceState { kFree, kQueued, kDone, kFailed };

// One piece of the data and, once compressed, its joinable form. The buffers
// are left uninitialised, so that the pages of a short piece, and of the
// room its compressed form does not use, are never touched.
struct Piece {
  std::unique_ptr<uint8_t[]> data;
  size_t capacity = 0;
  size_t length = 0;
  bool last = false;
  std::unique_ptr<uint8_t[]> compressed;
  size_t compressedLength = 0;
  uint32_t crc = 0;
  PieceState state = PieceState::kFree;  // guarded by the queue's mutex when there are workers
};

bool Compress(CPieceDeflater& deflater, Piece& piece) {
  return deflater.Deflate(piece.data.get(), piece.length, piece.last, piece.compressed.get(), piece.compressedLength,
                          piece.crc);
}

// The pieces waiting for a worker, and the signals between the workers and
// the calling thread.
struct WorkQueue {
  std::mutex mutex;
  std::condition_variable queued;    // a piece was queued, or the workers must stop
  std::condition_variable finished;  // a worker finished a piece
  std::deque<Piece*> waiting;
  bool stopping = false;
};

void WorkerLoop(WorkQueue& queue, int level) {
  CPieceDeflater deflater;
  bool ready = false;
  try {
    ready = deflater.Init(level);
  } catch (...) {
    ready = false;
  }
  for (;;) {
    Piece* piece = nullptr;
    {
      std::unique_lock<std::mutex> hold(queue.mutex);
      queue.queued.wait(hold, [&] { return queue.stopping || !queue.waiting.empty(); });
      if (queue.stopping) break;
      piece = queue.waiting.front();
      queue.waiting.pop_front();
    }
    bool compressed = ready && Compress(deflater, *piece);
    {
      std::lock_guard<std::mutex> hold(queue.mutex);
      piece->state = compressed ? PieceState::kDone : PieceState::kFailed;
    }
    queue.finished.notify_one();
  }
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

// The calling thread's side: reads pieces into free slots, has them
// compressed (queued for the workers, or at once by `own_`), and writes the
// compressed pieces out in order as they complete. The piece read last is
// held back until the next read tells whether it is the last one.
class Pipeline {
 public:
  Pipeline(unsigned workers, CPieceDeflater* own, uint64_t expectedSize, const CParallelDeflate::Reader& read,
           const CParallelDeflate::Writer& write)
      : pieces_(workers > 0 ? workers + kExtraPieces : kPiecesWithoutWorkers),
        own_(workers > 0 ? nullptr : own),
        // A source shorter than a piece fits one buffer of its size, with a
        // byte to spare to find its end in the same piece.
        pieceCapacity_(static_cast<size_t>(std::min<uint64_t>(CPieceDeflater::kPieceSize, expectedSize + 1))),
        read_(read),
        write_(write) {}

  bool Run(uint32_t& crc) {
    if (!Fill(pieces_[0])) return false;
    uint64_t held = 0;  // sequence number of the piece held back
    bool holding = true;
    crc = 0;
    while (holding || written_ < queued_) {
      if (holding && (sourceEnded_ || InUse() < pieces_.size())) {
        Piece& current = Slot(held);
        bool last = sourceEnded_;
        if (!last) {
          Piece& next = Slot(held + 1);
          if (!Fill(next)) return false;
          last = next.length == 0 && sourceEnded_;
        }
        Queue(current, last);
        holding = !last;
        ++held;
        continue;
      }
      Piece& head = Slot(written_);
      if (!WaitFor(head)) return false;
      crc = static_cast<uint32_t>(crc32_combine(crc, head.crc, static_cast<z_off_t>(head.length)));
      if (!write_(head.compressed.get(), head.compressedLength)) return false;
      SetState(head, PieceState::kFree);
      ++written_;
    }
    return true;
  }

  WorkQueue& Work() { return queue_; }

 private:
  Piece& Slot(uint64_t sequence) { return pieces_[static_cast<size_t>(sequence % pieces_.size())]; }
  // Slots taken by pieces queued or done but not yet written, and the one held back.
  size_t InUse() const { return static_cast<size_t>(queued_ - written_) + 1; }

  // Reads the next piece into `piece`; may raise std::bad_alloc.
  bool Fill(Piece& piece) {
    if (!piece.data) {
      piece.data.reset(new uint8_t[pieceCapacity_]);
      piece.compressed.reset(new uint8_t[CPieceDeflater::CompressedBound(pieceCapacity_)]);
      piece.capacity = pieceCapacity_;
    }
    piece.length = 0;
    while (!sourceEnded_ && piece.length < piece.capacity) {
      size_t got = 0;
      if (!read_(piece.data.get() + piece.length, piece.capacity - piece.length, got)) return false;
      if (got == 0) sourceEnded_ = true;
      piece.length += got;
    }
    return true;
  }

  void Queue(Piece& piece, bool last) {
    piece.last = last;
    ++queued_;
    if (own_ != nullptr) {
      piece.state = Compress(*own_, piece) ? PieceState::kDone : PieceState::kFailed;
      return;
    }
    {
      std::lock_guard<std::mutex> hold(queue_.mutex);
      piece.state = PieceState::kQueued;
      queue_.waiting.push_back(&piece);
    }
    queue_.queued.notify_one();
  }

  // Waits until `piece` is compressed; false when that failed.
  bool WaitFor(Piece& piece) {
    if (own_ != nullptr) return piece.state == PieceState::kDone;
    std::unique_lock<std::mutex> hold(queue_.mutex);
    queue_.finished.wait(hold, [&] { return piece.state != PieceState::kQueued; });
    return piece.state == PieceState::kDone;
  }

  void SetState(Piece& piece, PieceState state) {
    if (own_ != nullptr) {
      piece.state = state;
      return;
    }
    std::lock_guard<std::mutex> hold(queue_.mutex);
    piece.state = state;
  }

  WorkQueue queue_;
  std::vector<Piece> pieces_;
  CPieceDeflater* own_;
  size_t pieceCapacity_;
  const CParallelDeflate::Reader& read_;
  const CParallelDeflate::Writer& write_;
  bool sourceEnded_ = false;
  uint64_t queued_ = 0;   // pieces handed over to be compressed
  uint64_t written_ = 0;  // pieces written out
};

}  // namespace

bool CParallelDeflate::Run(unsigned workers, CPieceDeflater* own, int level, uint64_t expectedSize,
                           const Reader& read, const Writer& write, uint32_t& crc) noexcept {
  if (workers == 1 || (workers == 0 && own == nullptr)) return false;
  try {
    Pipeline pipeline(workers, own, expectedSize, read, write);
    WorkerThreads threads(pipeline.Work());  // joined before the pipeline goes
    if (workers > 0) threads.Start(workers, level);
    return pipeline.Run(crc);
  } catch (...) {
    return false;  // no memory or no thread: the entry fails like any other
  }
}

}  // namespace Orvane
