// OpenedFolder on POSIX: a descriptor of the folder, reached by a walk from
// the root that checks every link on the way, and every later step relative
// to it.
#include "platform/opened_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "platform/fault.h"
#include "platform/posix/errors.h"
#include "platform/posix/file_info.h"
#include "platform/posix/handles.h"
#include "platform/posix/namespace_detail.h"
#include "platform/posix/system_calls.h"
#include "platform/posix/unique_posix.h"
#include "platform/posix/utf.h"

namespace vxplat {

namespace {

// Links followed on the way to one folder, as the kernel's own limit.
constexpr int kMostLinks = 40;

// One name still to walk: from the Windows path (matched ignoring ASCII
// case) or from a drive root or a link's text (matched exactly).
struct Step {
  std::string name;
  bool caseless;
};

bool LinkOwnerTrusted(const struct stat& st) { return st.st_uid == geteuid() || st.st_uid == 0; }

// The entry of the folder equal to `name` ignoring ASCII case, the first in
// byte order (as the namespace picks it); false when there is none.
bool FindCaselessName(int folder, const std::string& name, std::string& actual) {
  int listed = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return false;
  UniqueFolderListing listing(fdopendir(listed));
  if (!listing.Valid()) {
    close(listed);
    return false;
  }
  bool found = false;
  while (struct dirent* entry = readdir(listing.Get())) {
    std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (EqualsIgnoringAsciiCase(candidate, name) && (!found || candidate < actual)) {
      actual = candidate;
      found = true;
    }
  }
  return found;
}

// A single name inside the folder, as UTF-8: no separator, not "." or "..".
bool FolderEntryName(LPCWSTR name, std::string& utf8) {
  if (name == nullptr || *name == 0) return false;
  const char16_t* text = reinterpret_cast<const char16_t*>(name);
  std::u16string wide(text);
  if (!IsValidFileName(wide) || wide.find(u'/') != std::u16string::npos || wide.find(u'\\') != std::u16string::npos)
    return false;
  if (!Utf16ToUtf8(wide.data(), wide.size(), utf8, true)) return false;
  return utf8 != "." && utf8 != "..";
}

void PushPath(std::deque<Step>& steps, const std::string& text, bool caseless, bool front) {
  std::deque<Step> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    if (slash > start) parts.push_back(Step{text.substr(start, slash - start), caseless});
    start = slash + 1;
  }
  if (front) {
    steps.insert(steps.begin(), parts.begin(), parts.end());
  } else {
    steps.insert(steps.end(), parts.begin(), parts.end());
  }
}

DWORD OpenRoot(UniqueDescriptor& current) {
  current.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return current.Valid() ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

// Walks `steps` from the root to a folder, one openat at a time without
// following links; a link is followed by reading its text through its own
// descriptor (so it cannot be swapped between the owner check and the
// reading), only when its owner is trusted. Leaves an O_PATH descriptor of
// the folder in `current`.
DWORD Walk(std::deque<Step> steps, bool createMissing, UniqueDescriptor& current) {
  DWORD error = OpenRoot(current);
  if (error != ERROR_SUCCESS) return error;
  int links = 0;
  while (!steps.empty()) {
    Step step = std::move(steps.front());
    steps.pop_front();
    if (step.name == ".") continue;
    UniqueDescriptor next(openat(current.Get(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.Valid() && errno == ENOENT && step.caseless) {
      std::string actual;
      if (FindCaselessName(current.Get(), step.name, actual)) {
        step.name = actual;
        next.Reset(openat(current.Get(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      }
    }
    if (!next.Valid() && errno == ENOENT && createMissing && step.name != "..") {
      struct stat parent;
      mode_t mode = fstat(current.Get(), &parent) == 0 ? (0700 | (parent.st_mode & 0077)) : 0700;
      if (seam::mkdirat(current.Get(), step.name.c_str(), mode) != 0 && errno != EEXIST) {
        return Win32ErrorFromErrno(errno);
      }
      // Made now or by someone else meanwhile: looked at like any other.
      next.Reset(openat(current.Get(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!next.Valid()) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
    struct stat st;
    if (fstat(next.Get(), &st) != 0) return Win32ErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) {
      current = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    if (!LinkOwnerTrusted(st)) return kErrorStoppedOnLink;
    if (++links > kMostLinks) return ERROR_CANT_RESOLVE_FILENAME;
    std::string text(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096, '\0');
    ssize_t length = readlinkat(next.Get(), "", text.data(), text.size());
    if (length < 0) return Win32ErrorFromErrno(errno);
    if (static_cast<size_t>(length) >= text.size()) return ERROR_CANT_RESOLVE_FILENAME;  // changed meanwhile
    text.resize(static_cast<size_t>(length));
    PushPath(steps, text, false, true);
    if (!text.empty() && text[0] == '/') {
      error = OpenRoot(current);
      if (error != ERROR_SUCCESS) return error;
    }
  }
  return ERROR_SUCCESS;
}

DWORD ErrorOfName(int error) { return error == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(error); }

// Gives the unnamed file behind `fd` the name `to` in `folder`; fails with
// EEXIST when the name is taken.
int LinkUnnamed(int fd, int folder, const std::string& to) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (seam::linkat(AT_FDCWD, self.c_str(), folder, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  // No /proc: the descriptor itself (which needs a privilege).
  return seam::linkat(fd, "", folder, to.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Renames inside one folder; without `replace` the name must be free,
// checked atomically (by a link where the kernel lacks RENAME_NOREPLACE).
int RenameAt(int folder, const std::string& from, const std::string& to, bool replace) {
  if (replace) return seam::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? 0 : errno;
  if (seam::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (seam::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
  seam::unlinkat(folder, from.c_str(), 0);
  return 0;
}

}  // namespace

struct OpenedFolder::State {
  UniqueDescriptor folder;  // O_RDONLY, so that it can be flushed
  WString path;
  HANDLE temporary = INVALID_HANDLE_VALUE;
  int temporaryFd = -1;           // the handle's descriptor, while it is open
  std::string temporaryName;      // reserved by CreateTemporary
  bool temporaryNamed = false;    // the file stands under temporaryName
  bool temporaryPresent = false;  // not placed or discarded yet
};

namespace {

// Takes the temporary's handle out of the table and closes it, around the
// CloseHandle seam: a fault there must not leave the handle behind.
void CloseTemporary(OpenedFolder::State& s) {
  if (s.temporary != INVALID_HANDLE_VALUE) {
    std::shared_ptr<CHandleObject> object = UnregisterHandle(s.temporary, HandleKind::File);
    if (object != nullptr) static_cast<CFileHandle*>(object.get())->Close();
  }
  s.temporary = INVALID_HANDLE_VALUE;
  s.temporaryFd = -1;
}

}  // namespace

OpenedFolder::OpenedFolder() : state_(std::make_unique<State>()) {}

OpenedFolder::~OpenedFolder() { DiscardTemporary(); }

const WString& OpenedFolder::Path() const { return state_->path; }

DWORD OpenedFolder::Open(LPCWSTR path, bool createMissing, WString& name) {
  try {
    DiscardTemporary();
    state_->folder.Reset();
    state_->path.clear();
    if (path == nullptr) return ERROR_INVALID_PARAMETER;
    ParsedPath parsed;
    DWORD error = ERROR_SUCCESS;
    if (!ParseAgainstCurrentFolder(path, parsed, error)) return error;
    if (parsed.components.empty()) return ERROR_INVALID_NAME;
    std::u16string last = parsed.components.back();
    parsed.components.pop_back();
    std::string leaf;
    if (!IsValidFileName(last) || !Utf16ToUtf8(last.data(), last.size(), leaf, true)) return ERROR_INVALID_NAME;

    // The drive's root as the namespace maps it, then the folders of the path.
    ParsedPath drive = parsed;
    drive.components.clear();
    drive.trailingSeparator = false;
    std::string root;
    if (!ResolveParsedPath(drive, Resolve::Existing, root, error)) return error;
    std::deque<Step> steps;
    PushPath(steps, root, false, false);
    for (const std::u16string& component : parsed.components) {
      std::string utf8;
      if (!IsValidFileName(component) || !Utf16ToUtf8(component.data(), component.size(), utf8, true))
        return ERROR_INVALID_NAME;
      steps.push_back(Step{utf8, true});
    }
    UniqueDescriptor reached;
    error = Walk(std::move(steps), createMissing, reached);
    if (error != ERROR_SUCCESS) return error;
    state_->folder.Reset(openat(reached.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!state_->folder.Valid()) return Win32ErrorFromErrno(errno);

    parsed.trailingSeparator = false;
    state_->path = reinterpret_cast<const WCHAR*>(FormatWindowsPath(parsed).c_str());

    struct stat st;
    std::string actual;
    if (fstatat(state_->folder.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        FindCaselessName(state_->folder.Get(), leaf, actual)) {
      leaf = actual;
    }
    std::u16string wide = FromUtf8(leaf);
    name.assign(wide.begin(), wide.end());
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD OpenedFolder::Attributes(LPCWSTR name, DWORD& attributes) const {
  std::string entry;
  if (!state_->folder.Valid()) return ERROR_INVALID_HANDLE;
  if (!FolderEntryName(name, entry)) return ERROR_INVALID_NAME;
  struct stat st;
  if (fstatat(state_->folder.Get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorOfName(errno);
  if (S_ISDIR(st.st_mode)) {
    attributes = FILE_ATTRIBUTE_DIRECTORY;
  } else {
    attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  }
  return ERROR_SUCCESS;
}

DWORD OpenedFolder::RemoveFolder(LPCWSTR name) {
  std::string entry;
  if (!state_->folder.Valid()) return ERROR_INVALID_HANDLE;
  if (!FolderEntryName(name, entry)) return ERROR_INVALID_NAME;
  if (seam::unlinkat(state_->folder.Get(), entry.c_str(), AT_REMOVEDIR) == 0) return ERROR_SUCCESS;
  return errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : ErrorOfName(errno);
}

DWORD OpenedFolder::Delete(LPCWSTR name) {
  std::string entry;
  if (!state_->folder.Valid()) return ERROR_INVALID_HANDLE;
  if (!FolderEntryName(name, entry)) return ERROR_INVALID_NAME;
  if (seam::unlinkat(state_->folder.Get(), entry.c_str(), 0) == 0) return ERROR_SUCCESS;
  return errno == EISDIR ? ERROR_ACCESS_DENIED : ErrorOfName(errno);
}

DWORD OpenedFolder::DeleteAtRestart(LPCWSTR name) { return Delete(name); }

bool OpenedFolder::HasTemporary() const { return state_->temporaryPresent; }

DWORD OpenedFolder::Rename(LPCWSTR from, LPCWSTR to, bool replace) {
  std::string source, target;
  if (!state_->folder.Valid()) return ERROR_INVALID_HANDLE;
  if (!FolderEntryName(from, source) || !FolderEntryName(to, target)) return ERROR_INVALID_NAME;
  int result = RenameAt(state_->folder.Get(), source, target, replace);
  if (result == 0) return ERROR_SUCCESS;
  if (result == EEXIST || result == ENOTEMPTY || result == EISDIR)
    return replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS;
  return ErrorOfName(result);
}

DWORD OpenedFolder::NewTemporaryName(WString& name) {
  GUID guid;
  HRESULT result = CoCreateGuid(&guid);
  if (FAILED(result))
    return (result & 0xFFFF0000) == 0x80070000 ? static_cast<DWORD>(result & 0xFFFF) : ERROR_GEN_FAILURE;
  static constexpr char kDigits[] = "0123456789abcdef";
  WString made(kTemporaryPrefix);
  const auto* bytes = reinterpret_cast<const BYTE*>(&guid);
  for (size_t i = 0; i < sizeof guid; ++i) {
    made.push_back(static_cast<WCHAR>(kDigits[bytes[i] >> 4]));
    made.push_back(static_cast<WCHAR>(kDigits[bytes[i] & 0x0F]));
  }
  made += kTemporarySuffix;
  name.swap(made);
  return ERROR_SUCCESS;
}

DWORD OpenedFolder::Flush() {
  if (!state_->folder.Valid()) return ERROR_INVALID_HANDLE;
  return seam::fsync(state_->folder.Get()) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

DWORD OpenedFolder::CreateTemporary(DWORD attributes, HANDLE& file) {
  try {
    DiscardTemporary();
    if (!state_->folder.Valid()) return ERROR_INVALID_HANDLE;
    WString reserved;
    DWORD error = NewTemporaryName(reserved);
    if (error != ERROR_SUCCESS) return error;
    std::string name = ToUtf8(reinterpret_cast<const char16_t*>(reserved.c_str()));
    const int folder = state_->folder.Get();
    bool named = false;
    UniqueDescriptor fd(seam::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
      // File systems without unnamed files say so in several ways.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS)
        return Win32ErrorFromErrno(errno);
      fd.Reset(seam::openat(folder, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600));
      if (!fd.Valid()) return errno == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(errno);
      named = true;
    }
    FileInfo info;
    error = StatDescriptor(fd.Get(), info) ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    if (error == ERROR_SUCCESS) {
      DWORD kept = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
      // A umask that takes the owner's write bit away is kept: the file is
      // then read-only, never given the bit back.
      if (!(info.mode & S_IWUSR)) kept |= FILE_ATTRIBUTE_READONLY;
      error = ApplyAttributesToDescriptor(fd.Get(), info, kept | FILE_ATTRIBUTE_ARCHIVE);
    }
    if (error == ERROR_SUCCESS) {
      auto object = std::make_shared<CFileHandle>();
      object->canRead = object->canWrite = object->canWriteAttributes = true;
      int raw = fd.Get();
      object->fd = fd.Release();
      HANDLE handle = RegisterHandle(object);  // on bad_alloc `object` closes the descriptor
      state_->temporary = handle;
      state_->temporaryFd = raw;
      state_->temporaryName = name;
      state_->temporaryNamed = named;
      state_->temporaryPresent = true;
      file = handle;
      return ERROR_SUCCESS;
    }
    fd.Reset();
    if (named) seam::unlinkat(folder, name.c_str(), 0);
    return error;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD OpenedFolder::PlaceTemporary(LPCWSTR name, bool replace) {
  State& s = *state_;
  std::string target;
  if (!s.temporaryPresent) return ERROR_INVALID_HANDLE;
  if (!FolderEntryName(name, target)) return ERROR_INVALID_NAME;
  const int folder = s.folder.Get();
  if (!s.temporaryNamed) {
    if (s.temporaryFd < 0) return ERROR_INVALID_HANDLE;
    // Without replacing, the link itself is the exclusive placing; with it,
    // the file first takes its temporary name, then one rename replaces.
    int result = LinkUnnamed(s.temporaryFd, folder, replace ? s.temporaryName : target);
    if (result != 0) return result == EEXIST ? ERROR_FILE_EXISTS : Win32ErrorFromErrno(result);
    if (replace) {
      s.temporaryNamed = true;
    } else {
      s.temporaryPresent = false;
    }
  }
  if (s.temporaryPresent) {
    int result = RenameAt(folder, s.temporaryName, target, replace);
    if (result != 0) {
      if (result == EEXIST || (result == ENOTEMPTY && !replace)) return ERROR_ALREADY_EXISTS;
      return result == EISDIR || result == ENOTEMPTY ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(result);
    }
    s.temporaryPresent = false;
  }
  // The data were flushed before; closing now loses nothing whatever it says.
  CloseTemporary(s);
  return Flush();
}

void OpenedFolder::DiscardTemporary() {
  State& s = *state_;
  CloseTemporary(s);
  if (s.temporaryPresent && s.temporaryNamed && s.folder.Valid()) {
    seam::unlinkat(s.folder.Get(), s.temporaryName.c_str(), 0);
  }
  s.temporaryPresent = false;
  s.temporaryNamed = false;
}

}  // namespace vxplat
