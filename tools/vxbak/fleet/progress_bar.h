// A one-line progress bar on standard error, drawn only when standard error
// is a terminal; elsewhere (a log, a pipe) it stays silent. Thread-safe.
#pragma once

#include <mutex>
#include <string>

#include "platform/win32.h"

namespace vxfleet {

class CProgressBar {
 public:
  CProgressBar(const std::string& label, size_t total);
  ~CProgressBar();
  CProgressBar(const CProgressBar&) = delete;
  CProgressBar& operator=(const CProgressBar&) = delete;

  // One more item done, `bytes` of it sent.
  void Step(ULONGLONG bytes);
  // Writes a line above the bar (an error), keeping the bar below it.
  void Message(const std::string& line);
  // Clears the bar.
  void Finish();

 private:
  void Draw();

  std::mutex lock_;
  bool onTerminal_;
  bool finished_ = false;
  std::string label_;
  size_t total_;
  size_t done_ = 0;
  ULONGLONG bytes_ = 0;
  ULONGLONG lastDraw_ = 0;
};

}  // namespace vxfleet
