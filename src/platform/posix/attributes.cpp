// File attributes by path.
#include <cerrno>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_info.h"
#include "platform/posix/guard.h"
#include "platform/posix/namespace_detail.h"

namespace vxplat {

namespace {

// Resolves an existing path and reads its information (links followed);
// false with the last error set. A path that exists as written costs one
// stat: the lookup's own.
bool StatExisting(LPCWSTR path, std::string& hostPath, FileInfo& info) {
  ParsedPath parsed;
  DWORD error = 0;
  bool statted = false;
  // The lookup runs only if the parse succeeded. Either step leaves its reason in `error`, which
  // becomes the last error here, so callers just return their own failure value.
  if (!ParseAgainstCurrentFolder(path, parsed, error) ||
      !ResolveParsedPath(parsed, Resolve::Existing, hostPath, error, info, &statted)) {
    Fail(error);
    return false;
  }
  // When the lookup already filled `info`, `statted` is true and no second stat is made; otherwise
  // `info` is still unread and must be filled before any caller uses it.
  if (!statted && !StatPath(hostPath, true, info)) return FailFromErrno(hostPath);
  return true;
}

}  // namespace

}  // namespace vxplat

using namespace vxplat;

extern "C" DWORD GetFileAttributesW(LPCWSTR path) {
  if (ShouldFail(__func__)) return INVALID_FILE_ATTRIBUTES;
  return Guarded(INVALID_FILE_ATTRIBUTES, [&] {
    std::string hostPath;
    FileInfo info;
    if (!StatExisting(path, hostPath, info)) return INVALID_FILE_ATTRIBUTES;
    return AttributesOf(hostPath, info);
  });
}

extern "C" BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
  if (ShouldFail(__func__)) return FALSE;
  // Checked before the path is looked up, so a wrong level or null buffer gives
  // ERROR_INVALID_PARAMETER even when the path does not exist.
  if (level != GetFileExInfoStandard || information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::string hostPath;
    FileInfo info;
    if (!StatExisting(path, hostPath, info)) return FALSE;
    // Written only after the lookup succeeded: on a failed lookup the caller's structure keeps its
    // old contents.
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
    data->dwFileAttributes = AttributesOf(hostPath, info);
    data->ftCreationTime = info.creation;
    data->ftLastAccessTime = info.lastAccess;
    data->ftLastWriteTime = info.lastWrite;
    // The 64-bit size is split in two halves: 5 GiB (0x140000000) gives high 1 and low 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(info.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(info.size);
    return TRUE;
  });
}

extern "C" BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  if (ShouldFail(__func__)) return FALSE;
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    std::string hostPath;
    FileInfo info;
    if (!StatExisting(path, hostPath, info)) return FALSE;
    // ApplyAttributes hands its error back as a value, so it is turned into the last error below.
    DWORD error = ApplyAttributes(hostPath, info, attributes);
    if (error != ERROR_SUCCESS) return Fail(error);
    return TRUE;
  });
}
