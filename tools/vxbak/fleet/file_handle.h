// RAII holders of the fleet commands: a file handle that is closed on every
// path, and a file name that is deleted unless it was kept.
#pragma once

#include "platform/win32.h"

namespace vxfleet {

class CFileHandle {
 public:
  CFileHandle() = default;
  explicit CFileHandle(HANDLE handle) : handle_(handle) {}
  ~CFileHandle() { Close(); }
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;

  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }
  // Closes now; false when closing reported a failure (a write that did not land).
  bool Close() {
    if (!Valid()) return true;
    BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed != FALSE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Deletes the named file when it goes out of scope, unless Keep() was called.
class CTemporaryFileName {
 public:
  explicit CTemporaryFileName(WString path) : path_(std::move(path)) {}
  ~CTemporaryFileName() {
    if (!kept_) DeleteFileW(path_.c_str());
  }
  CTemporaryFileName(const CTemporaryFileName&) = delete;
  CTemporaryFileName& operator=(const CTemporaryFileName&) = delete;

  const WString& Path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  WString path_;
  bool kept_ = false;
};

}  // namespace vxfleet
