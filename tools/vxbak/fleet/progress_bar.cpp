/*
 * Counts finished items and sent bytes, and redraws one terminal line from them. The public
 * methods take lock_ and then call Draw, which relies on the lock being held and must not take it
 * again, since std::mutex is not recursive. After Finish no more bars are drawn, though messages
 * are still written.
 */
#include "progress_bar.h"

#include <cstdio>
#include <iostream>

namespace vxfleet {

namespace {

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  // GetConsoleMode fails when the handle is a file or a pipe.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

}  // namespace

CProgressBar::CProgressBar(const std::string& label, size_t total)
    : onTerminal_(StandardErrorIsTerminal()), label_(label), total_(total) {
  std::lock_guard<std::mutex> hold(lock_);
  Draw();
}

CProgressBar::~CProgressBar() { Finish(); }

void CProgressBar::Step(ULONGLONG bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  ++done_;
  bytes_ += bytes;
  // Redraw at most ten times a second, and always at the end.
  ULONGLONG now = GetTickCount64();
  if (done_ == total_ || now - lastDraw_ >= 100) Draw();
}

void CProgressBar::Message(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  // Erases the bar first, so that its remains do not trail behind a shorter message.
  if (onTerminal_ && !finished_) std::cerr << "\r\033[K";
  std::cerr << line << "\n";
  if (!finished_) Draw();
}

void CProgressBar::Finish() {
  std::lock_guard<std::mutex> hold(lock_);
  if (onTerminal_ && !finished_) std::cerr << "\r\033[K" << std::flush;
  finished_ = true;
}

void CProgressBar::Draw() {
  // The test for zero also guards the division below.
  if (!onTerminal_ || finished_ || total_ == 0) return;
  lastDraw_ = GetTickCount64();
  constexpr size_t kWidth = 30;
  // 7 of 20 gives 7 * 30 / 20 = 10 marks and 20 dots. done_ must not pass total_, or kWidth -
  // filled would wrap around.
  size_t filled = done_ * kWidth / total_;
  char tail[96];
  std::snprintf(tail, sizeof tail, "] %zu/%zu  %.1f MiB", done_, total_, static_cast<double>(bytes_) / 1048576.0);
  std::cerr << "\r" << label_ << " [" << std::string(filled, '#') << std::string(kWidth - filled, '.') << tail
            << "\033[K" << std::flush;
}

}  // namespace vxfleet
