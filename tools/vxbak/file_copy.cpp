/*
 * Copies a file through a temporary neighbour of the target, so that the target's name never shows
 * a half-written copy. The order matters: create the temporary file, restrict its access, copy,
 * flush, close, then rename. One HRESULT carries the first failure past the remaining steps to the
 * deletion of the temporary file.
 */
#include "file_copy.h"

#include <vector>

#include "common/unique_handle.h"
#include "platform/native.h"

namespace vxcli {

namespace {

HRESULT LastError() {
  DWORD error = GetLastError();
  // An HRESULT made from error 0 would read as S_OK, so a failure that set no code becomes E_FAIL.
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

using Orvane::UniqueHandle;

// Closes `file` now, reporting whether the close succeeded.
bool CloseNow(UniqueHandle& file) {
  if (!file.Valid()) return true;
  return CloseHandle(file.Release()) != 0;
}

HRESULT CopyContent(HANDLE from, HANDLE to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return LastError();
    if (read == 0) return S_OK;
    DWORD written = 0;
    if (!WriteFile(to, buffer.data(), read, &written, nullptr) || written != read) return LastError();
  }
}

}  // namespace

WString TemporaryNameBeside(const WString& target) {
  GUID guid = {};
  CoCreateGuid(&guid);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&guid);
  static const char digits[] = "0123456789abcdef";
  // Staying in the target's folder lets the later rename work within one volume.
  WString name = target + TEXT(".");
  for (size_t i = 0; i < sizeof guid; ++i) {
    name += static_cast<WCHAR>(digits[bytes[i] >> 4]);
    name += static_cast<WCHAR>(digits[bytes[i] & 15]);
  }
  return name + TEXT(".tmp");
}

HRESULT CopyFileSafely(const WString& source, const WString& target, bool overwrite, bool ownerOnly) {
  // An early answer that spares the copy; a target that appears later is caught by the rename.
  if (!overwrite && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
    return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  UniqueHandle from(CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!from.Valid()) return LastError();
  WString temporary = TemporaryNameBeside(target);
  UniqueHandle to(
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!to.Valid()) return LastError();
  HRESULT result = S_OK;
  if (ownerOnly) {
    DWORD error = vxplat::RestrictToOwner(temporary.c_str());
    if (error != 0) result = HRESULT_FROM_WIN32(error);
  }
  if (SUCCEEDED(result)) result = CopyContent(from.Get(), to.Get());
  if (SUCCEEDED(result) && !FlushFileBuffers(to.Get())) result = LastError();
  // The file was opened without sharing, which on Windows would block the rename and the deletion
  // while it stays open. It is closed after a failure too, and the first error is kept.
  if (!CloseNow(to) && SUCCEEDED(result)) result = LastError();
  if (SUCCEEDED(result) && !MoveFileExW(temporary.c_str(), target.c_str(), overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) {
    DWORD error = GetLastError();
    // A target that appeared during the copy gives the same error as the check at the start.
    result = error == ERROR_ALREADY_EXISTS ? HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)
                                           : (error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error));
  }
  if (FAILED(result)) DeleteFileW(temporary.c_str());
  return result;
}

}  // namespace vxcli
