#include "folder_probe.h"

#include "common/unique_handle.h"
#include "file_copy.h"
#include "host_path.h"
#include "messages.h"

namespace vxcli {

namespace {

HRESULT LastErrorResult() {
  DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

FolderProblem Problem(HRESULT code) { return FolderProblem{code, Explain(Operation::Path, code)}; }

}  // namespace

FolderProblem ProbeFolder(const WString& target, ULONGLONG needed) {
  // Missing folders are made by the writer: the nearest one there is asked.
  WString folder = target;
  DWORD attributes = GetFileAttributesW(folder.c_str());
  while (attributes == INVALID_FILE_ATTRIBUTES) {
    WString parent = ParentOf(folder);
    if (parent.empty() || parent == folder) return Problem(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    folder = parent;
    attributes = GetFileAttributesW(folder.c_str());
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Problem(HRESULT_FROM_WIN32(ERROR_DIRECTORY));
  // A few bytes written and flushed, as a restore writes its temporary.
  WString probe = TemporaryNameBeside(folder + TEXT("\\.vxbak-probe"));
  {
    Orvane::UniqueHandle file(
        CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return Problem(LastErrorResult());
    char byte = 0;
    DWORD written = 0;
    HRESULT result = S_OK;
    if (!WriteFile(file.Get(), &byte, 1, &written, nullptr) || written != 1 || !FlushFileBuffers(file.Get()))
      result = LastErrorResult();
    file.Reset();
    DeleteFileW(probe.c_str());
    if (FAILED(result)) return Problem(result);
  }
  ULARGE_INTEGER free = {}, total = {}, totalFree = {};
  if (GetDiskFreeSpaceExW(folder.c_str(), &free, &total, &totalFree) && free.QuadPart < needed) {
    return FolderProblem{HRESULT_FROM_WIN32(ERROR_DISK_FULL),
                         "the volume has " + std::to_string(free.QuadPart) + " bytes free and the file needs " +
                             std::to_string(needed) + "; free some space, or restore elsewhere with --to"};
  }
  return FolderProblem{};
}

}  // namespace vxcli
