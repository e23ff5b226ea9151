// What the layer reads from and writes to the host's file system about one
// file: its type, size, times, Windows attributes and the permission bits new
// files inherit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

namespace vxplat {

struct FileInfo {
  bool isDirectory = false;
  bool isSymlink = false;  // only when not following links
  bool isPipe = false;
  // A FIFO, socket, character or block device.
  bool isDevice = false;
  uint32_t mode = 0;  // permission bits
  uint64_t size = 0;  // 0 for folders
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;
  FILETIME creation{};  // birth time where the file system records it, else the change time
  FILETIME lastAccess{};
  FILETIME lastWrite{};
};

// On failure these return false with errno set.
bool StatPath(const std::string& hostPath, bool followLinks, FileInfo& info);
bool StatDescriptor(int fd, FileInfo& info);

// The Windows attribute bits of a file (by path or by open descriptor).
DWORD AttributesOf(const std::string& hostPath, const FileInfo& info);
DWORD AttributesOfDescriptor(int fd, const FileInfo& info);

// Gives the file the Windows attributes `attributes` (directory ignored).
// Returns a Win32 error, 0 on success; bits the file system cannot keep are
// dropped silently.
DWORD ApplyAttributes(const std::string& hostPath, const FileInfo& info, DWORD attributes);
// The same on an open file, so that a name replaced meanwhile (by a link, say)
// cannot redirect it.
DWORD ApplyAttributesToDescriptor(int fd, const FileInfo& info, DWORD attributes);

// The permission bits of a new file or folder at `hostPath`: those of its
// parent folder for group and others, read and write (and search) for the
// owner, as inheritable ACLs give on Windows.
uint32_t InheritedMode(const std::string& hostPath, bool directory);

// The parent folder of a host path ("/" for "/x").
std::string HostParent(const std::string& hostPath);

}  // namespace vxplat
