// Debugger output: there is no debugger channel here, so the text goes to
// standard error, in one write so that lines from several threads stay whole.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/posix/utf.h"

namespace {

void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to report a failing debugger channel
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr) return;
  try {
    std::string utf8 = vxplat::ToUtf8(text);
    WriteAll(utf8.data(), utf8.size());
  } catch (const std::bad_alloc&) {
  }
}

extern "C" void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  WriteAll(text, std::strlen(text));
}
