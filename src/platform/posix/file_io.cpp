// Reading, writing and positioning open files.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/fault.h"
#include "platform/posix/file_info.h"
#include "platform/posix/guard.h"
#include "platform/posix/handles.h"
#include "platform/posix/system_calls.h"

namespace vxplat {

namespace {

// One read or write moves at most this much, well inside ssize_t.
constexpr size_t kLargestTransfer = 1u << 30;

// Writes to a pipe whose reader is gone without raising SIGPIPE, which would
// end the host process: the signal is blocked for this thread around the
// write and a pending one is taken back.
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t pendingBefore;
  sigpending(&pendingBefore);
  // A SIGPIPE that was already pending belongs to someone else, so it is noted before the write
  // and left alone afterwards.
  bool wasPending = sigismember(&pendingBefore, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  ssize_t result = write(fd, data, size);
  // The clean-up below can overwrite errno, which WriteFile still has to test for EINTR or turn
  // into the last error.
  int saved = errno;
  if (result < 0 && saved == EPIPE && !wasPending) {
    // The zero timeout takes the signal if it is pending and otherwise returns at once. This has
    // to come before the old mask is restored, since unblocking a pending SIGPIPE would deliver
    // it.
    struct timespec zero = {0, 0};
    sigtimedwait(&pipeSignal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return result;
}

// The file's size, or -1 with errno.
int64_t DescriptorSize(int fd) {
  // Asking for the status, not seeking to the end, leaves the file position where it was. Folders
  // give 0.
  FileInfo info;
  if (!StatDescriptor(fd, info)) return -1;
  return static_cast<int64_t>(info.size);
}

// Moves the position; false with the last error set.
bool Seek(CFileHandle& file, int64_t distance, DWORD method, int64_t& position) {
  // Works out an absolute position first and moves only at the end, so a refused request leaves
  // the position unchanged. FILE_BEGIN matches neither branch below and keeps the base of 0.
  if (method > FILE_END) return Fail(ERROR_INVALID_PARAMETER);
  if (file.isPipe) return Fail(ERROR_INVALID_FUNCTION);
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(file.fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    base = DescriptorSize(file.fd);
  }
  if (base < 0) return FailFromErrno();
  // From position 10 a distance of -10 lands on 0 and -11 is refused. The upper limit is tested by
  // subtraction, because adding first could overflow. A position beyond the end of the file is
  // accepted.
  if ((distance < 0 && base + distance < 0)) return Fail(ERROR_NEGATIVE_SEEK);
  if (distance > 0 && base > INT64_MAX - distance) return Fail(ERROR_INVALID_PARAMETER);
  position = base + distance;
  if (lseek(file.fd, position, SEEK_SET) < 0) return FailFromErrno();
  return true;
}

}  // namespace

}  // namespace vxplat

using namespace vxplat;

extern "C" BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  if (ShouldFail(__func__)) return FALSE;
  // Cleared ahead of the checks, so that a call refused below reports 0 bytes. An injected fault
  // returns earlier and leaves the caller's count untouched.
  if (read != nullptr) *read = 0;
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (file->isDirectory) return Fail(ERROR_INVALID_FUNCTION);
  if (!file->canRead) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && toRead > 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  while (total < toRead) {
    // A request for 4294967295 bytes goes out as three pieces of 1073741824 and one of 1073741823,
    // provided each read is filled. A short read only moves `total` on, and the loop asks for the
    // rest.
    size_t piece = toRead - total < kLargestTransfer ? toRead - total : kLargestTransfer;
    ssize_t got = ::read(file->fd, static_cast<char*>(buffer) + total, piece);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Earlier pieces have already reached the buffer and advanced the file position, so they are
      // reported even though the call fails.
      if (read != nullptr) *read = total;
      return FailFromErrno();
    }
    if (got == 0) {
      // A pipe whose writer is gone reports it, as Windows does.
      if (file->isPipe && total == 0) return Fail(ERROR_BROKEN_PIPE);
      // The end of a file is a success with a short count, 0 when the read began there.
      break;
    }
    total += static_cast<DWORD>(got);
    if (file->isPipe) break;  // a pipe delivers what it has
  }
  if (read != nullptr) *read = total;
  return TRUE;
}

extern "C" BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  if (ShouldFail(__func__)) return FALSE;
  if (written != nullptr) *written = 0;
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (file->isDirectory) return Fail(ERROR_INVALID_FUNCTION);
  if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && toWrite > 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  while (total < toWrite) {
    size_t piece = toWrite - total < kLargestTransfer ? toWrite - total : kLargestTransfer;
    const char* from = static_cast<const char*>(buffer) + total;
    // One write may accept only part of the piece, and the loop then resumes after the bytes
    // taken. Only a pipe needs the detour through the signal mask, so files are spared its extra
    // system calls.
    ssize_t put = file->isPipe ? WriteWithoutSigpipe(file->fd, from, piece) : ::write(file->fd, from, piece);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (written != nullptr) *written = total;
      return FailFromErrno();
    }
    total += static_cast<DWORD>(put);
  }
  if (written != nullptr) *written = total;
  return TRUE;
}

extern "C" DWORD SetFilePointer(HANDLE handle, LONG distanceLow, PLONG distanceHigh, DWORD moveMethod) {
  if (ShouldFail(__func__)) return INVALID_SET_FILE_POINTER;
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE), INVALID_SET_FILE_POINTER;
  // With a high word, the low word is widened as unsigned, or its top bit would spread into the
  // upper half: high 1 and low -1 give 0x1FFFFFFFF. Without one, the low word is a signed
  // distance, and -1 means one byte back.
  int64_t distance = distanceHigh != nullptr
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                static_cast<uint32_t>(distanceLow))
                         : static_cast<int64_t>(distanceLow);
  if (distanceHigh == nullptr) {
    // Without a high word the new position must fit in 32 bits; check first
    // so that a refused move leaves the position where it was.
    int64_t base = 0;
    if (moveMethod == FILE_CURRENT) base = lseek(file->fd, 0, SEEK_CUR);
    if (moveMethod == FILE_END) base = DescriptorSize(file->fd);
    // 0xFFFFFFFF is kept free as the failure value: from 0xFFFFFFF0 a distance of 14 passes and 15
    // is refused. A negative base means the position or size could not be read, which is left for
    // Seek to report.
    if (base >= 0 && base + distance > static_cast<int64_t>(0xFFFFFFFEu)) {
      return Fail(ERROR_INVALID_PARAMETER), INVALID_SET_FILE_POINTER;
    }
  }
  int64_t position = 0;
  if (!Seek(*file, distance, moveMethod, position)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh != nullptr) *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
  DWORD low = static_cast<DWORD>(position);
  // A low word equal to the failure value is told apart by a last error of 0.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
  return low;
}

extern "C" BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
  if (ShouldFail(__func__)) return FALSE;
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  int64_t position = 0;
  if (!Seek(*file, distance.QuadPart, moveMethod, position)) return FALSE;
  if (newPosition != nullptr) newPosition->QuadPart = position;
  return TRUE;
}

extern "C" DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  if (ShouldFail(__func__)) return INVALID_FILE_SIZE;
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE), INVALID_FILE_SIZE;
  int64_t size = DescriptorSize(file->fd);
  if (size < 0) return FailFromErrno(), INVALID_FILE_SIZE;
  // A file of 5368709120 bytes gives a high word of 1 and a low word of 1073741824. A caller that
  // passes no high word sees just the low part.
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
  DWORD low = static_cast<DWORD>(size);
  // A file of exactly 4294967295 bytes has this low word, and the cleared last error marks it as a
  // success.
  if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
  return low;
}

extern "C" BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  if (ShouldFail(__func__)) return FALSE;
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int64_t bytes = DescriptorSize(file->fd);
  if (bytes < 0) return FailFromErrno();
  size->QuadPart = bytes;
  return TRUE;
}

extern "C" BOOL SetEndOfFile(HANDLE handle) {
  if (ShouldFail(__func__)) return FALSE;
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (!file->canWrite || file->isDirectory) return Fail(ERROR_ACCESS_DENIED);
  if (file->isPipe) return Fail(ERROR_INVALID_FUNCTION);
  // The current position becomes the file's size, so callers position the file first. ftruncate
  // drops what lies beyond it or, if the file is shorter, extends it with zero bytes; the position
  // itself does not move.
  off_t position = lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->fd, position) != 0) return FailFromErrno();
  return TRUE;
}

extern "C" BOOL FlushFileBuffers(HANDLE handle) {
  if (ShouldFail(__func__)) return FALSE;
  auto file = FindFileHandle(handle);
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // A folder (opened with FILE_FLAG_BACKUP_SEMANTICS and write access, as
  // Windows asks) flushes its entries: the names made or removed in it.
  if (!(file->isDirectory ? file->canFlushFolder : file->canWrite)) return Fail(ERROR_ACCESS_DENIED);
  if (file->isPipe) return TRUE;  // nothing is buffered on the way
  if (seam::fsync(file->fd) != 0) return FailFromErrno();
  return TRUE;
}
