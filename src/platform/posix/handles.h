// The objects behind a HANDLE. A HANDLE is the address of one of these; the
// table of live handles is what makes a stale, closed or foreign handle fail
// with ERROR_INVALID_HANDLE instead of being followed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace vxplat {

enum class HandleKind { File, Search };

class CHandleObject {
 public:
  explicit CHandleObject(HandleKind kind) : kind_(kind) {}
  virtual ~CHandleObject() = default;
  CHandleObject(const CHandleObject&) = delete;
  CHandleObject& operator=(const CHandleObject&) = delete;
  HandleKind Kind() const { return kind_; }

 private:
  HandleKind kind_;
};

// An open file, folder (FILE_FLAG_BACKUP_SEMANTICS) or pipe end.
class CFileHandle final : public CHandleObject {
 public:
  CFileHandle() : CHandleObject(HandleKind::File) {}
  ~CFileHandle() override { Close(); }

  // Closes the descriptor now (once) and deletes the file if asked to;
  // returns errno of a failed close, 0 otherwise.
  int Close();

  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
  bool canWriteAttributes = false;
  bool isDirectory = false;
  bool canFlushFolder = false;  // a folder opened with write access
  bool isPipe = false;  // cannot seek
  bool deleteOnClose = false;
  std::string hostPath;  // empty for pipes
};

// An open directory search: the names that matched, delivered in order.
class CSearchHandle final : public CHandleObject {
 public:
  CSearchHandle() : CHandleObject(HandleKind::Search) {}
  std::string hostFolder;
  bool folderIsRoot = false;
  std::vector<std::string> names;
  size_t next = 0;
};

// Enters an object in the table and returns its handle (throws bad_alloc).
HANDLE RegisterHandle(std::shared_ptr<CHandleObject> object);

// The live object of that kind, or null (a shared reference keeps it alive
// while a call uses it, even if another thread closes the handle).
std::shared_ptr<CFileHandle> FindFileHandle(HANDLE handle);
std::shared_ptr<CSearchHandle> FindSearchHandle(HANDLE handle);

// Takes the object of that kind out of the table; null when there is none.
std::shared_ptr<CHandleObject> UnregisterHandle(HANDLE handle, HandleKind kind);

}  // namespace vxplat
