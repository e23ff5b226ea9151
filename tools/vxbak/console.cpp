/*
 * Writes UTF-8 text to the standard streams by the kind of handle behind them, and reads lines
 * from standard input. Write first looks for a capture on the calling thread, then takes a lock
 * shared by all threads and sends UTF-16 to a console or raw bytes to a file or pipe.
 */
#include "console.h"

#include <iostream>
#include <mutex>

#include "platform/win32.h"
#include "text.h"

namespace vxcli {

namespace {

HANDLE Handle(Stream stream) { return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE); }

// GetConsoleMode succeeds for console handles alone, so a file or pipe gives false.
bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Lines from several threads (the progress ticker) never interleave.
std::mutex g_writeLock;
bool g_wroteToOutput = false;
thread_local OutputCapture* t_capture = nullptr;

}  // namespace

bool Write(Stream stream, const std::string& utf8) {
  if (utf8.empty()) return true;
  // Captured text returns before the flag is set, so WroteToOutput does not count it.
  if (stream == Stream::Out && t_capture != nullptr) {
    t_capture->text_ += utf8;
    return true;
  }
  std::lock_guard<std::mutex> lock(g_writeLock);
  if (stream == Stream::Out) g_wroteToOutput = true;
  HANDLE handle = Handle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (IsConsole(handle)) {
    // A Windows console shows UTF-16 whatever its code page is.
    WString wide = FromUtf8(utf8);
    DWORD written = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
  }
  size_t done = 0;
  // WriteFile may take part of the bytes, so the loop goes on from where it stopped.
  while (done < utf8.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, utf8.data() + done, static_cast<DWORD>(utf8.size() - done), &written, nullptr) ||
        written == 0)
      return false;  // a full disk or a closed pipe: the caller decides what it means
    done += written;
  }
  return true;
}

OutputCapture::OutputCapture() { t_capture = this; }
OutputCapture::~OutputCapture() { t_capture = nullptr; }

bool WroteToOutput() {
  std::lock_guard<std::mutex> lock(g_writeLock);
  return g_wroteToOutput;
}

bool IsTerminal(Stream stream) { return IsConsole(Handle(stream)); }

bool InputIsTerminal() { return IsConsole(GetStdHandle(STD_INPUT_HANDLE)); }

int TerminalWidth(Stream stream) {
  HANDLE handle = Handle(stream);
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (!IsConsole(handle) || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  // Both window edges are inclusive: Left 0 and Right 119 make 120 columns.
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? width : 0;
}

bool ReadLine(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace vxcli
