// Creating and removing folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/posix/file_info.h"
#include "platform/posix/guard.h"
#include "platform/posix/namespace.h"

using namespace vxplat;

extern "C" BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  (void)security;  // the folder inherits its parent's permissions instead
  if (ShouldFail(__func__)) return FALSE;
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::string hostPath;
    DWORD error = 0;
    if (!ResolvePath(path, Resolve::ForCreate, hostPath, error)) return Fail(error);
    if (mkdir(hostPath.c_str(), InheritedMode(hostPath, true)) != 0) {
      return errno == EEXIST ? Fail(ERROR_ALREADY_EXISTS) : FailForPath(hostPath);
    }
    return TRUE;
  });
}

extern "C" BOOL RemoveDirectoryW(LPCWSTR path) {
  if (ShouldFail(__func__)) return FALSE;
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::string hostPath;
    DWORD error = 0;
    if (!ResolvePath(path, Resolve::Existing, hostPath, error)) return Fail(error);
    FileInfo info;
    if (!StatPath(hostPath, false, info)) return FailForPath(hostPath);
    if (!info.isDirectory) return Fail(ERROR_DIRECTORY);
    if (AttributesOf(hostPath, info) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
    if (rmdir(hostPath.c_str()) != 0) {
      return (errno == ENOTEMPTY || errno == EEXIST) ? Fail(ERROR_DIR_NOT_EMPTY) : FailForPath(hostPath);
    }
    return TRUE;
  });
}
