// Owner-only access on POSIX: the mode bits (0700 for a folder, 0600 for a
// file) stand in for the protected DACL that Windows gets, and the owner of
// an existing folder for who may have planted files in it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/fault.h"
#include "platform/native.h"
#include "platform/posix/errors.h"
#include "platform/posix/namespace.h"

namespace vxplat {

DWORD RestrictToOwner(LPCWSTR winPath) {
  if (ShouldFail(__func__)) return GetLastError();
  if (winPath == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    std::string host;
    DWORD error = ERROR_SUCCESS;
    if (!ResolvePath(winPath, Resolve::Existing, host, error)) return error;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) return Win32ErrorFromErrno(errno);
    if (::chmod(host.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0) return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD SecureExistingFolder(LPCWSTR winPath) {
  if (ShouldFail(__func__)) return GetLastError();
  if (winPath == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    std::string host;
    DWORD error = ERROR_SUCCESS;
    if (!ResolvePath(winPath, Resolve::Existing, host, error)) return error;
    struct stat entry, folder;
    if (::lstat(host.c_str(), &entry) != 0 || ::stat(host.c_str(), &folder) != 0) return Win32ErrorFromErrno(errno);
    if (!S_ISDIR(folder.st_mode)) return ERROR_DIRECTORY;
    // Root may make anything anyway; any other user must not have made it.
    const uid_t self = ::geteuid();
    for (uid_t owner : {entry.st_uid, folder.st_uid}) {
      if (owner != self && owner != 0) return ERROR_ACCESS_DENIED;
    }
    if (folder.st_uid == self && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(host.c_str(), 0700) != 0) {
      return Win32ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

bool RunningUnderWine() { return false; }

}  // namespace vxplat
