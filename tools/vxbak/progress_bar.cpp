/*
 * Draws one status line on standard error, shared by the calling threads and an optional ticker
 * thread. State changes are made under lock_ and followed by DrawLocked, which composes the whole
 * line anew; ClearLocked blanks it before other output. Both expect the caller to hold lock_.
 * shown_ is fixed at construction and so is read without the lock; when it is false, nothing is
 * drawn and no ticker starts.
 */
#include "progress_bar.h"

#include <chrono>
#include <cstdio>

#include "text.h"

namespace vxcli {

namespace {

// The steady clock never runs backwards, so the unsigned differences taken from it cannot wrap.
uint64_t NowMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string SizeText(uint64_t bytes) {
  char text[32];
  if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

constexpr int kBarCells = 24;

}  // namespace

ProgressBar::ProgressBar() : shown_(IsTerminal(Stream::Err)), started_(NowMilliseconds()) {}

ProgressBar::~ProgressBar() {
  // The ticker must be joined before lock_ is taken here and before the members it uses are
  // destroyed.
  StopActivity();
  std::lock_guard<std::mutex> guard(lock_);
  ClearLocked();
}

void ProgressBar::SetLabel(const std::string& label) {
  if (!shown_) return;
  std::lock_guard<std::mutex> guard(lock_);
  label_ = label;
  DrawLocked(true);
}

void ProgressBar::Update(uint64_t done, uint64_t total) {
  if (!shown_) return;
  std::lock_guard<std::mutex> guard(lock_);
  done_ = done;
  total_ = total;
  DrawLocked(done >= total);
}

void ProgressBar::UpdatePart(uint64_t partStart, uint64_t partSize, uint64_t partDone, uint64_t partTotal,
                             uint64_t total) {
  // A part without units counts as complete, which also avoids dividing by zero below.
  if (partTotal == 0 || partDone > partTotal) partDone = partTotal;
  // Computed in doubles because the integer product could overflow. With partStart 1000, partSize
  // 500 and 30 of 120 units done, the bar gets 1000 + 125 = 1125.
  uint64_t within = partTotal == 0
                        ? partSize
                        : static_cast<uint64_t>(static_cast<double>(partSize) * static_cast<double>(partDone) /
                                                static_cast<double>(partTotal));
  Update(partStart + within, total);
}

void ProgressBar::StartActivity() {
  if (!shown_) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (activity_) return;
  activity_ = true;
  activitySince_ = NowMilliseconds();
  ticker_ = std::thread([this] { Tick(); });
}

void ProgressBar::StopActivity() {
  if (!shown_) return;
  {
    // Released before the join: Tick needs the lock to see activity_ turn false, so joining while
    // holding it would deadlock.
    std::lock_guard<std::mutex> guard(lock_);
    if (!activity_) return;
    activity_ = false;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressBar::Print(Stream stream, const std::string& text) {
  if (!shown_) {
    Write(stream, text);
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  ClearLocked();
  Write(stream, text);
}

void ProgressBar::Tick() {
  std::unique_lock<std::mutex> guard(lock_);
  while (activity_) {
    ++activityStep_;
    DrawLocked(true);
    // Gives up the lock while waiting, so updates can get in; an early wake only draws a frame
    // sooner.
    wake_.wait_for(guard, std::chrono::milliseconds(120));
  }
}

void ProgressBar::DrawLocked(bool force) {
  uint64_t now = NowMilliseconds();
  if (!force && drawn_ && now - lastDraw_ < 100) return;
  lastDraw_ = now;

  std::string cells(kBarCells, ' ');
  std::string figures;
  if (total_ > 0) {
    uint64_t done = done_ < total_ ? done_ : total_;
    // With done capped at total_, at most 24 cells fill: 5 of 8 MiB gives 15 cells and 62%.
    size_t filled = static_cast<size_t>(done * kBarCells / total_);
    for (size_t i = 0; i < filled; ++i) cells[i] = '#';
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3u%%", static_cast<unsigned>(done * 100 / total_));
    figures = std::string(percent) + " " + SizeText(done) + " / " + SizeText(total_);
    // The rate once there is enough of it to mean something.
    uint64_t elapsed = now - started_;
    if (elapsed >= 100 && done > 0) {
      figures += "  " +
                 SizeText(static_cast<uint64_t>(static_cast<double>(done) * 1000.0 / static_cast<double>(elapsed))) +
                 "/s";
    }
  }
  if (activity_) {
    if (!figures.empty()) figures += "  ";
    figures += std::to_string((now - activitySince_) / 1000) + " s";
  }
  if (activity_) {
    // A block of three cells running back and forth over what is not done.
    int span = kBarCells - 3;
    // span is 21, so a cycle has 42 steps: step 30 is mirrored to position 12. The position stays
    // within 0 to 21, which keeps the block's third cell inside the bar.
    int position = activityStep_ % (2 * span);
    if (position > span) position = 2 * span - position;
    for (int i = 0; i < 3; ++i) cells[static_cast<size_t>(position + i)] = '=';
  }
  int width = TerminalWidth(Stream::Err);
  if (width <= 0) width = 80;
  std::string line = "[" + cells + "] " + figures;
  // The last column stays free, since filling it can wrap the line, and '\r' would then return to
  // the wrong row.
  size_t room = static_cast<size_t>(width) - 1;
  if (DisplayWidth(line) + 1 < room) {
    std::string label = FitWidth(EscapeControls(label_), room - DisplayWidth(line) - 1, true);
    line += ' ';
    line += label;
  }
  // Padded to the width, so that what a longer line left is overwritten
  // without escape sequences, which not every console understands.
  size_t shown = DisplayWidth(line);
  if (shown < room) line += std::string(room - shown, ' ');
  line.insert(line.begin(), '\r');
  Write(Stream::Err, line);
  width_ = room;
  drawn_ = true;
}

void ProgressBar::ClearLocked() {
  if (!drawn_) return;
  // The two extra characters become the carriage returns, leaving width_ blanks and the cursor at
  // the line's start.
  std::string blank(width_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  Write(Stream::Err, blank);
  drawn_ = false;
}

HRESULT STDMETHODCALLTYPE ZipProgressSink::OnProgress(ULONG, ULONG done) {
  // Called from inside the module: nothing may be thrown back into it.
  try {
    // The entry's own total is ignored; the bar measures against grandTotal_.
    bar_.Update(base_ + done, grandTotal_);
  } catch (...) {
  }
  return S_OK;
}

}  // namespace vxcli
