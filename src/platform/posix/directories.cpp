// Creating and removing folders.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_info.h"
#include "platform/posix/guard.h"
#include "platform/posix/namespace.h"

using namespace vxplat;

// A name that exists already, file or folder, fails in mkdir with EEXIST, reported as
// ERROR_ALREADY_EXISTS.
extern "C" BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  (void)security;  // the folder inherits its parent's permissions instead
  if (ShouldFail(__func__)) return FALSE;
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::string hostPath;
    if (!ResolveOrFail(path, Resolve::ForCreate, hostPath)) return FALSE;
    if (mkdir(hostPath.c_str(), InheritedMode(hostPath, true)) != 0) return FailFromErrno(hostPath);
    return TRUE;
  });
}

extern "C" BOOL RemoveDirectoryW(LPCWSTR path) {
  if (ShouldFail(__func__)) return FALSE;
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::string hostPath;
    if (!ResolveOrFail(path, Resolve::Existing, hostPath)) return FALSE;
    FileInfo info;
    if (!StatPath(hostPath, false, info)) return FailFromErrno(hostPath);
    // Checked ahead of the read-only test, so a read-only file is reported as not being a folder.
    if (!info.isDirectory) return Fail(ERROR_DIRECTORY);
    // rmdir goes by the permissions of the parent, not of the folder itself, so the read-only
    // attribute has to be enforced here.
    if (AttributesOf(hostPath, info) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
    // RemoveFolder makes EEXIST, which some systems give for a folder with contents, read as
    // ERROR_DIR_NOT_EMPTY.
    if (rmdir(hostPath.c_str()) != 0) return FailFromErrno(hostPath, PathCall::RemoveFolder);
    return TRUE;
  });
}
