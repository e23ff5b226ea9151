#include "platform/posix/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/errors.h"
#include "platform/posix/file_time.h"

namespace vxplat {

namespace {

// Where the bits that the file mode cannot hold are kept.
constexpr const char* kAttributeName = "user.vxbak.attributes";

// Bits kept in the extended attribute. A folder's read-only bit goes there
// too: on Windows it does not stop anyone writing into the folder, which
// clearing the folder's write bits would.
constexpr DWORD kKeptBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Masks the bits both when they are read and when they are stored, so others, such as the
// directory bit, stay out of the attribute. For a file the read-only bit is masked off too,
// because the mode alone decides it.
DWORD KeptBitsFor(bool directory) { return directory ? kKeptBits | FILE_ATTRIBUTE_READONLY : kKeptBits; }

// What a file without the extended attribute has: archive for files, nothing
// for folders, as Windows gives new ones.
DWORD DefaultKeptBits(bool directory) { return directory ? 0 : FILE_ATTRIBUTE_ARCHIVE; }

void FillFromStatx(const struct statx& sx, FileInfo& info) {
  info.isDirectory = S_ISDIR(sx.stx_mode);
  info.isSymlink = S_ISLNK(sx.stx_mode);
  info.isPipe = S_ISFIFO(sx.stx_mode) || S_ISSOCK(sx.stx_mode);
  info.isDevice = info.isPipe || S_ISCHR(sx.stx_mode) || S_ISBLK(sx.stx_mode);
  info.mode = sx.stx_mode & 07777;
  info.size = info.isDirectory ? 0 : sx.stx_size;
  info.device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  info.inode = sx.stx_ino;
  info.links = sx.stx_nlink;
  const struct statx_timestamp& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  info.creation = FileTimeFromUnix(born.tv_sec, born.tv_nsec);
  info.lastAccess = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  info.lastWrite = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
}

void FillFromStat(const struct stat& st, FileInfo& info) {
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isSymlink = S_ISLNK(st.st_mode);
  info.isPipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  info.isDevice = info.isPipe || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  info.mode = st.st_mode & 07777;
  info.size = info.isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.links = st.st_nlink;
  info.creation = FileTimeFromUnix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  info.lastAccess = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  info.lastWrite = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

constexpr unsigned kStatxMask = STATX_BASIC_STATS | STATX_BTIME;

// The kept bits from the extended attribute's text, or the default.
DWORD KeptBitsFromText(const char* text, ssize_t length, bool directory) {
  // A failed read arrives here as -1, also when the value exceeds the caller's 16 bytes. A length
  // of 16 would leave no room for the terminator, which strtoul needs and the stored text lacks.
  if (length <= 0 || length >= 16) return DefaultKeptBits(directory);
  char buffer[16];
  for (ssize_t i = 0; i < length; ++i) buffer[i] = text[i];
  buffer[length] = 0;
  char* end = nullptr;
  unsigned long value = std::strtoul(buffer, &end, 10);
  // Text that does not start with a number counts as absent. "0" does parse and means no kept
  // bits, whereas a missing attribute gives a file the archive bit.
  if (end == buffer) return DefaultKeptBits(directory);
  return static_cast<DWORD>(value) & KeptBitsFor(directory);
}

DWORD Combine(const FileInfo& info, DWORD kept) {
  DWORD attributes = kept;
  if (info.isDirectory) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if ((info.mode & S_IWUSR) == 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  // Not a file that holds bytes: a name for a pipe, a socket or a device.
  if (info.isDevice) attributes |= FILE_ATTRIBUTE_DEVICE;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

}  // namespace

bool StatPath(const std::string& hostPath, bool followLinks, FileInfo& info) {
  struct statx sx;
  int flags = AT_STATX_SYNC_AS_STAT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
  if (statx(AT_FDCWD, hostPath.c_str(), flags, kStatxMask, &sx) == 0) {
    FillFromStatx(sx, info);
    return true;
  }
  // Only a kernel without statx is worth a second try; other errors go to the caller with errno
  // intact.
  if (errno != ENOSYS) return false;
  struct stat st;
  if ((followLinks ? stat(hostPath.c_str(), &st) : lstat(hostPath.c_str(), &st)) != 0) return false;
  FillFromStat(st, info);
  return true;
}

bool StatDescriptor(int fd, FileInfo& info) {
  struct statx sx;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kStatxMask, &sx) == 0) {
    FillFromStatx(sx, info);
    return true;
  }
  if (errno != ENOSYS) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  FillFromStat(st, info);
  return true;
}

DWORD AttributesOf(const std::string& hostPath, const FileInfo& info) {
  char text[16];
  ssize_t length = getxattr(hostPath.c_str(), kAttributeName, text, sizeof text);
  return Combine(info, KeptBitsFromText(text, length, info.isDirectory));
}

DWORD AttributesOfDescriptor(int fd, const FileInfo& info) {
  char text[16];
  ssize_t length = fgetxattr(fd, kAttributeName, text, sizeof text);
  return Combine(info, KeptBitsFromText(text, length, info.isDirectory));
}

namespace {

// Gives a file the Windows attributes through `ops`, which reach it by path or
// by descriptor: the read-only bit through the mode, the others through the
// extended attribute.
template <typename Operations>
DWORD ApplyAttributesWith(const FileInfo& info, DWORD attributes, const Operations& ops) {
  if (!info.isDirectory) {
    // Read-only is the owner's write bit: setting it takes every write bit
    // away, clearing it gives the owner's back.
    uint32_t mode = info.mode;
    bool readOnly = (mode & S_IWUSR) == 0;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      mode &= ~0222u;
    } else if (readOnly) {
      // 0444 becomes 0644: write bits that group and others may once have had are not recorded, so
      // they stay off.
      mode |= S_IWUSR;
    }
    if (mode != info.mode && ops.ChangeMode(mode) != 0) return ops.Error(errno);
  }
  DWORD kept = attributes & KeptBitsFor(info.isDirectory);
  int result;
  // The default is stored as no attribute at all, and removing one that is already absent counts
  // as success. A file with no kept bits differs from its default of archive, so it gets an
  // explicit "0".
  if (kept == DefaultKeptBits(info.isDirectory)) {
    result = ops.RemoveKept();
    if (result != 0 && errno == ENODATA) result = 0;
  } else {
    char text[16];
    // All kept bits together, with a folder's read-only bit, make 8487, so four digits are the
    // most written.
    int length = std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(kept));
    result = ops.SetKept(text, static_cast<size_t>(length));
  }
  // Without user extended attributes the bits just do not stick.
  if (result != 0 && errno != ENOTSUP && errno != EOPNOTSUPP) return ops.Error(errno);
  return ERROR_SUCCESS;
}

struct PathOperations {
  const std::string& path;
  int ChangeMode(uint32_t mode) const { return chmod(path.c_str(), mode); }
  int RemoveKept() const { return removexattr(path.c_str(), kAttributeName); }
  int SetKept(const char* text, size_t length) const { return setxattr(path.c_str(), kAttributeName, text, length, 0); }
  DWORD Error(int error) const { return Win32ErrorFromErrno(error, path); }
};

struct DescriptorOperations {
  int fd;
  int ChangeMode(uint32_t mode) const { return fchmod(fd, mode); }
  int RemoveKept() const { return fremovexattr(fd, kAttributeName); }
  int SetKept(const char* text, size_t length) const { return fsetxattr(fd, kAttributeName, text, length, 0); }
  DWORD Error(int error) const { return Win32ErrorFromErrno(error); }
};

}  // namespace

DWORD ApplyAttributes(const std::string& hostPath, const FileInfo& info, DWORD attributes) {
  return ApplyAttributesWith(info, attributes, PathOperations{hostPath});
}

DWORD ApplyAttributesToDescriptor(int fd, const FileInfo& info, DWORD attributes) {
  return ApplyAttributesWith(info, attributes, DescriptorOperations{fd});
}

std::string HostParent(const std::string& hostPath) {
  size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

// With a parent of 0755 a folder gets 0755 and a file 0644; with 0700 they get 0700 and 0600. If
// the parent cannot be examined, 0777 stands in, which leaves any narrowing to the process's
// creation mask.
uint32_t InheritedMode(const std::string& hostPath, bool directory) {
  struct stat st;
  uint32_t parent = stat(HostParent(hostPath).c_str(), &st) == 0 ? st.st_mode : 0777;
  return directory ? 0700 | (parent & 0077) : 0600 | (parent & 0066);
}

}  // namespace vxplat
