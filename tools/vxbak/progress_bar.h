// A progress bar on standard error for long work, drawn only when standard
// error is a terminal; otherwise it does nothing at all.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "console.h"
#include "vxbak/vxbak.h"

namespace vxcli {

class ProgressBar {
 public:
  ProgressBar();
  // Clears the bar's line.
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool Shown() const { return shown_; }

  // The text after the bar (a file name).
  void SetLabel(const std::string& label);
  // Redraws at most ten times a second, and always at done == total. The
  // line shows the percentage, the bytes done of the total and the rate
  // since the bar was made.
  void Update(uint64_t done, uint64_t total);
  // Progress inside one part of the work that is counted in other units
  // than the bar (the bar counts archive bytes, the part content bytes):
  // the part spans [partStart, partStart + partSize) of `total`, and
  // `partDone` of its `partTotal` units are done. The bar so moves evenly
  // with the work and never backwards.
  void UpdatePart(uint64_t partStart, uint64_t partSize, uint64_t partDone, uint64_t partTotal, uint64_t total);

  // While a call that reports no progress of its own runs: a moving block
  // and the seconds it has run, drawn by a thread of the bar's own until
  // StopActivity.
  void StartActivity();
  void StopActivity();

  // Writes a line to either stream without tearing the bar; the bar is drawn
  // again at the next update.
  void Print(Stream stream, const std::string& text);

 private:
  void DrawLocked(bool force);
  void ClearLocked();
  void Tick();

  bool shown_ = false;
  std::mutex lock_;
  std::string label_;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  uint64_t lastDraw_ = 0;  // milliseconds
  uint64_t started_ = 0;   // milliseconds: when the bar was made, for the rate
  uint64_t activitySince_ = 0;
  bool drawn_ = false;
  size_t width_ = 0;  // of the line last drawn
  bool activity_ = false;
  int activityStep_ = 0;
  std::condition_variable wake_;
  std::thread ticker_;
};

// Scoped activity: the bar moves while the object lives.
class ActivityScope {
 public:
  explicit ActivityScope(ProgressBar& bar) : bar_(bar) { bar_.StartActivity(); }
  ~ActivityScope() { bar_.StopActivity(); }
  ActivityScope(const ActivityScope&) = delete;
  ActivityScope& operator=(const ActivityScope&) = delete;

 private:
  ProgressBar& bar_;
};

// The archive objects' progress sink, feeding a bar that may span several
// entries: `base` bytes came before this entry, of `grandTotal` in all.
class ZipProgressSink final : public IQVZipProgress {
 public:
  ZipProgressSink(ProgressBar& bar, uint64_t base, uint64_t grandTotal)
      : bar_(bar), base_(base), grandTotal_(grandTotal) {}
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG total, ULONG done) override;

 private:
  ProgressBar& bar_;
  uint64_t base_;
  uint64_t grandTotal_;
};

}  // namespace vxcli
