// Volume space, and the override with which tests pick a volume's size.
#include <sys/statvfs.h>

#include <cerrno>
#include <mutex>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_info.h"
#include "platform/posix/guard.h"
#include "platform/posix/namespace.h"

namespace vxplat {

namespace {

constinit std::mutex g_overrideLock;
// Says whether the two sizes below count; clearing the override resets this flag alone. The three
// are read and written under g_overrideLock.
constinit bool g_overridden = false;
constinit ULONGLONG g_freeToCaller = 0;
constinit ULONGLONG g_total = 0;

// Copies the flag and both sizes under one lock, so a caller cannot get one size from an older
// override and one from a newer. When it returns false the sizes mean nothing and must be
// replaced.
bool Overridden(ULONGLONG& freeToCaller, ULONGLONG& total) {
  std::lock_guard<std::mutex> lock(g_overrideLock);
  freeToCaller = g_freeToCaller;
  total = g_total;
  return g_overridden;
}

}  // namespace

void OverrideDiskSpace(ULONGLONG freeBytesToCaller, ULONGLONG totalBytes) {
  std::lock_guard<std::mutex> lock(g_overrideLock);
  g_overridden = true;
  g_freeToCaller = freeBytesToCaller;
  g_total = totalBytes;
}

void ClearDiskSpaceOverride() {
  std::lock_guard<std::mutex> lock(g_overrideLock);
  g_overridden = false;
}

}  // namespace vxplat

using namespace vxplat;

// A null folder stands for the current one, and each output pointer may be null. The folder must
// exist even while an override is set, since the path is checked first.
extern "C" BOOL GetDiskFreeSpaceExW(LPCWSTR folder, PULARGE_INTEGER freeBytesToCaller, PULARGE_INTEGER totalBytes,
                                    PULARGE_INTEGER totalFreeBytes) {
  if (ShouldFail(__func__)) return FALSE;
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::string hostPath;
    if (!ResolveOrFail(folder != nullptr ? folder : u".", Resolve::Existing, hostPath)) return FALSE;
    FileInfo info;
    if (!StatPath(hostPath, true, info)) return FailFromErrno(hostPath);
    if (!info.isDirectory) return Fail(ERROR_DIRECTORY);
    ULONGLONG available, total, free;
    if (Overridden(available, total)) {
      // The override has a single free figure, so both free outputs report it.
      free = available;
    } else {
      struct statvfs volume;
      if (statvfs(hostPath.c_str(), &volume) != 0) return FailFromErrno(hostPath);
      // The block counts are in units of f_frsize; f_bsize serves only where that is 0. With a
      // unit of 4096, 1000 blocks make 4,096,000 bytes.
      ULONGLONG unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
      // Widened before multiplying, so the product is computed in 64 bits. f_bavail leaves out
      // blocks reserved for privileged users, while f_bfree includes them.
      available = static_cast<ULONGLONG>(volume.f_bavail) * unit;
      total = static_cast<ULONGLONG>(volume.f_blocks) * unit;
      free = static_cast<ULONGLONG>(volume.f_bfree) * unit;
    }
    if (freeBytesToCaller != nullptr) freeBytesToCaller->QuadPart = available;
    if (totalBytes != nullptr) totalBytes->QuadPart = total;
    if (totalFreeBytes != nullptr) totalFreeBytes->QuadPart = free;
    return TRUE;
  });
}
