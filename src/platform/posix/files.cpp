// Opening and closing handles: CreateFileW, CloseHandle, CreatePipe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_info.h"
#include "platform/posix/guard.h"
#include "platform/posix/handles.h"
#include "platform/posix/namespace.h"
#include "platform/posix/system_calls.h"

namespace vxplat {

namespace {

// Maps Win32 requests to open, create and close files, folders and pipes onto POSIX calls, with
// each descriptor owned by a CFileHandle that the handle table shares. An open resolves the path,
// looks at what stands there, applies the disposition and attribute rules, opens the descriptor,
// sets attributes and registers the handle last. Failures after the descriptor is stored in its
// object rely on the object's destructor to close it. Closing runs the other way: the handle
// leaves the table first, then the descriptor is closed.
constexpr DWORD kReadRights = GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL | FILE_READ_DATA;
// GENERIC_ALL stands in both masks, so on its own it leads to O_RDWR. FILE_APPEND_DATA alone also
// counts as writing.
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
// Becomes canWriteAttributes, which SetFileTime demands. FILE_WRITE_ATTRIBUTES alone grants that
// without making the handle writable.
constexpr DWORD kAttributeRights = kWriteRights | FILE_WRITE_ATTRIBUTES;
// Attribute bits a new file may be given.
constexpr DWORD kCreationAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Lack of memory is caught here rather than left to Guarded, so that callers get a failed handle
// back and can still undo their work: unlink a file just created, or withdraw the other pipe end.
HANDLE Register(std::shared_ptr<CFileHandle> file) {
  try {
    return RegisterHandle(std::move(file));
  } catch (const std::bad_alloc&) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;  // `file` closed its descriptor on the way out
  }
}

HANDLE OpenFolder(const std::string& hostPath, DWORD access, DWORD flags) {
  auto file = std::make_shared<CFileHandle>();
  file->fd = open(hostPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (file->fd < 0) return FailFromErrno(hostPath), INVALID_HANDLE_VALUE;
  file->isDirectory = true;
  file->canFlushFolder = (access & kWriteRights) != 0;
  file->canWriteAttributes = (access & kAttributeRights) != 0;
  file->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  file->hostPath = hostPath;
  return Register(std::move(file));
}

HANDLE CreateFileImpl(LPCWSTR path, DWORD access, DWORD disposition, DWORD flags) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
    return Fail(ERROR_INVALID_PARAMETER), INVALID_HANDLE_VALUE;
  std::string hostPath;
  if (!ResolveOrFail(path, Resolve::ForCreate, hostPath)) return INVALID_HANDLE_VALUE;

  const bool wantRead = (access & kReadRights) != 0;
  const bool wantWrite = (access & kWriteRights) != 0;
  const DWORD newAttributes = flags & kCreationAttributes;
  // Only opening an existing file follows a link at the name. Creating,
  // emptying or opening-or-creating never does: the link's target may lie
  // anywhere, outside every drive too.
  const bool followsLink = disposition == OPEN_EXISTING;
  FileInfo info;
  bool exists = StatPath(hostPath, followsLink, info);
  if (!exists && errno != ENOENT) return FailFromErrno(hostPath), INVALID_HANDLE_VALUE;
  if (exists && info.isSymlink) {
    return Fail(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_CANT_RESOLVE_FILENAME), INVALID_HANDLE_VALUE;
  }

  if (exists) {
    if (info.isDirectory) {
      bool opensFolder =
          (flags & FILE_FLAG_BACKUP_SEMANTICS) && (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS);
      if (!opensFolder)
        return Fail(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
      HANDLE folder = OpenFolder(hostPath, access, flags);
      if (folder != INVALID_HANDLE_VALUE && disposition == OPEN_ALWAYS) SetLastError(ERROR_ALREADY_EXISTS);
      return folder;
    }
    if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS), INVALID_HANDLE_VALUE;
    const bool replaces = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    DWORD attributes = AttributesOf(hostPath, info);
    // Windows refuses to write a read-only file, and to replace a hidden or
    // system file unless the caller names those attributes again.
    if ((attributes & FILE_ATTRIBUTE_READONLY) && (wantWrite || replaces))
      return Fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
    DWORD keep = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (disposition == CREATE_ALWAYS && (keep & ~newAttributes) != 0)
      return Fail(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
  } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
    return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
  }

  int openFlags = O_CLOEXEC | (wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY);
  // A link planted between the look above and the opening is refused too.
  if (!followsLink) openFlags |= O_NOFOLLOW;
  if (flags & FILE_FLAG_WRITE_THROUGH) openFlags |= O_DSYNC;
  bool created = false;
  int fd = -1;
  if (!exists) {
    fd = open(hostPath.c_str(), openFlags | O_CREAT | O_EXCL, InheritedMode(hostPath, false));
    if (fd >= 0) {
      created = true;
    } else if (errno != EEXIST || disposition == CREATE_NEW) {
      return FailFromErrno(hostPath, PathCall::CreateFile), INVALID_HANDLE_VALUE;
    }
  }
  if (fd < 0) {
    // The file exists (or appeared meanwhile): open it, emptying it where asked.
    // Without waiting: opening a FIFO waits for its other end, forever if
    // none comes, where Windows answers at once; the caller asks GetFileType
    // what it opened. Reads and writes wait again, as on a Windows pipe.
    if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) openFlags |= O_TRUNC;
    fd = open(hostPath.c_str(), openFlags | O_NONBLOCK);
    if (fd < 0) return FailFromErrno(hostPath), INVALID_HANDLE_VALUE;
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      int error = errno;
      ::close(fd);
      errno = error;
      return FailFromErrno(), INVALID_HANDLE_VALUE;
    }
  }

  auto file = std::make_shared<CFileHandle>();
  file->fd = fd;
  file->canRead = wantRead;
  file->canWrite = wantWrite;
  file->canWriteAttributes = (access & kAttributeRights) != 0;
  file->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  file->hostPath = hostPath;
  FileInfo opened;
  if (!StatDescriptor(fd, opened)) return FailFromErrno(), INVALID_HANDLE_VALUE;
  file->isPipe = opened.isPipe;

  // A new or replaced file takes the attributes asked for, archive included.
  if (created || disposition == CREATE_ALWAYS) {
    DWORD applied = ApplyAttributesToDescriptor(fd, opened, newAttributes | FILE_ATTRIBUTE_ARCHIVE);
    if (applied != ERROR_SUCCESS) {
      if (created) seam::unlink(hostPath.c_str());
      return Fail(applied), INVALID_HANDLE_VALUE;
    }
  }
  HANDLE handle = Register(std::move(file));
  if (handle == INVALID_HANDLE_VALUE) {
    if (created) seam::unlink(hostPath.c_str());
    return handle;
  }
  if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
    SetLastError(exists && !created ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

}  // namespace vxplat

using namespace vxplat;

extern "C" HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  (void)share;  // no share modes on this system
  (void)security;
  (void)templateFile;
  if (ShouldFail(__func__)) return INVALID_HANDLE_VALUE;
  return Guarded(INVALID_HANDLE_VALUE, [&] { return CreateFileImpl(path, access, disposition, flagsAndAttributes); });
}

extern "C" BOOL CloseHandle(HANDLE handle) {
  if (ShouldFail(__func__)) return FALSE;
  // Taking the handle out first makes a second close fail and stops new lookups, so a count of one
  // below means no other call holds the object. A search handle is refused and stays open for
  // FindClose.
  std::shared_ptr<CHandleObject> object = UnregisterHandle(handle, HandleKind::File);
  if (object == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // Close at once unless another thread is still inside a call on it; then
  // the last user closes it.
  if (object.use_count() == 1) {
    // Closed explicitly because the destructor cannot report an error. Close sets fd to -1, so the
    // destructor then does nothing more.
    int error = static_cast<CFileHandle*>(object.get())->Close();
    if (error != 0) return Fail(Win32ErrorFromErrno(error));
  }
  return TRUE;
}

extern "C" BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES attributes, DWORD size) {
  (void)attributes;
  (void)size;
  if (ShouldFail(__func__)) return FALSE;
  if (readPipe == nullptr || writePipe == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // The caller's two variables are written only after both ends are registered, so a failure
  // leaves them unchanged.
  return Guarded<BOOL>(FALSE, [&]() -> BOOL {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return FailFromErrno();
    auto reader = std::make_shared<CFileHandle>();
    reader->fd = fds[0];
    reader->canRead = true;
    reader->isPipe = true;
    auto writer = std::make_shared<CFileHandle>();
    writer->fd = fds[1];
    writer->canWrite = true;
    writer->isPipe = true;
    HANDLE readHandle = Register(reader);
    if (readHandle == INVALID_HANDLE_VALUE) return FALSE;
    HANDLE writeHandle = Register(writer);
    if (writeHandle == INVALID_HANDLE_VALUE) {
      // Drops the table's reference; the local `reader` then closes the descriptor as the body
      // returns.
      UnregisterHandle(readHandle, HandleKind::File);
      return FALSE;
    }
    *readPipe = readHandle;
    *writePipe = writeHandle;
    return TRUE;
  });
}
