#include "platform/posix/handles.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/posix/system_calls.h"

namespace vxplat {

namespace {

constinit std::mutex g_tableLock;

// Built on first use, so that handles opened while other files are being
// statically initialised find it ready.
std::unordered_map<HANDLE, std::shared_ptr<CHandleObject>>& Table() {
  // Destroyed when the module unloads, so that loading and unloading the
  // module repeatedly leaks nothing; nothing closes handles during teardown.
  static std::unordered_map<HANDLE, std::shared_ptr<CHandleObject>> table;
  return table;
}

std::shared_ptr<CHandleObject> Find(HANDLE handle, HandleKind kind) {
  std::lock_guard<std::mutex> lock(g_tableLock);
  auto it = Table().find(handle);
  if (it == Table().end() || it->second->Kind() != kind) return nullptr;
  return it->second;
}

}  // namespace

int CFileHandle::Close() {
  if (fd < 0) return 0;
  int result = seam::close(fd) == 0 ? 0 : errno;
  fd = -1;
  if (deleteOnClose && !hostPath.empty()) {
    if (isDirectory) {
      rmdir(hostPath.c_str());
    } else {
      seam::unlink(hostPath.c_str());
    }
  }
  return result == EINTR ? 0 : result;  // after EINTR the descriptor is closed all the same
}

HANDLE RegisterHandle(std::shared_ptr<CHandleObject> object) {
  HANDLE handle = object.get();
  std::lock_guard<std::mutex> lock(g_tableLock);
  Table().emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<CFileHandle> FindFileHandle(HANDLE handle) {
  return std::static_pointer_cast<CFileHandle>(Find(handle, HandleKind::File));
}

std::shared_ptr<CSearchHandle> FindSearchHandle(HANDLE handle) {
  return std::static_pointer_cast<CSearchHandle>(Find(handle, HandleKind::Search));
}

std::shared_ptr<CHandleObject> UnregisterHandle(HANDLE handle, HandleKind kind) {
  std::lock_guard<std::mutex> lock(g_tableLock);
  auto it = Table().find(handle);
  if (it == Table().end() || it->second->Kind() != kind) return nullptr;
  std::shared_ptr<CHandleObject> object = std::move(it->second);
  Table().erase(it);
  return object;
}

}  // namespace vxplat
