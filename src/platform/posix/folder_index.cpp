#include "platform/posix/folder_index.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/posix/unique_posix.h"

namespace vxplat {

namespace {

// Smaller folders are read on every lookup: cheap enough, and no watch is
// spent on them.
constexpr size_t kIndexedFolderSize = 512;
constexpr size_t kMostIndexedFolders = 16;
// A folder whose size (as stat gives it) is at least this likely holds more
// than kIndexedFolderSize names: tmpfs counts 20 bytes per name, ext4 and
// xfs the blocks their entries take.
constexpr off_t kLargeFolderBytes = 8192;
constexpr uint32_t kWatchedChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return folded;
}

// Local file systems, where every change reaches the notifications; on a
// network or user-space file system another machine's changes would not.
bool NotifiesEveryChange(const std::string& hostFolder) {
  struct statfs volume;
  if (statfs(hostFolder.c_str(), &volume) != 0) return false;
  switch (static_cast<unsigned long>(volume.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x01021994:  // tmpfs
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
      return true;
    default:
      return false;
  }
}

bool ReadFolder(const std::string& hostFolder, std::vector<std::string>& names, int& error) {
  UniqueFolderListing dir(opendir(hostFolder.c_str()));
  if (!dir.Valid()) {
    error = errno;
    return false;
  }
  while (struct dirent* entry = readdir(dir.Get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return true;
}

// Names by their lower-case form; each set in byte order.
using NameIndex = std::map<std::string, std::set<std::string>>;

bool Answer(const NameIndex& index, const std::string& name, std::string& actual, int& error) {
  auto found = index.find(Folded(name));
  if (found == index.end() || found->second.empty()) {
    error = ENOENT;
    return false;
  }
  actual = *found->second.begin();
  return true;
}

class FolderIndexes {
 public:
  FolderIndexes() = default;
  FolderIndexes(const FolderIndexes&) = delete;
  FolderIndexes& operator=(const FolderIndexes&) = delete;
  // The module may be unloaded long before the process ends: the watches and
  // their descriptor go with it.
  ~FolderIndexes() = default;
  bool Find(const std::string& hostFolder, const std::string& name, std::string& actual, int& error);

 private:
  struct Folder {
    int watch;
    dev_t device;
    ino_t inode;
    NameIndex names;
  };

  void ApplyNotifications();
  void Drop(const std::string& hostFolder);
  void DropAll();
  void StartIndex(const std::string& hostFolder, const struct stat& identity);
  // A watch of the folder that `identity` describes, -1 when none can be set.
  int StartWatch(const std::string& hostFolder, const struct stat& identity);
  bool ReadAndIndex(const std::string& hostFolder, const struct stat& identity, int watch, const std::string& name,
                    std::string& actual, int& error);

  std::mutex mutex_;
  UniqueDescriptor notifications_;
  bool unavailable_ = false;
  std::map<std::string, Folder> folders_;
  std::map<int, std::string> byWatch_;
};

bool FolderIndexes::Find(const std::string& hostFolder, const std::string& name, std::string& actual, int& error) {
  std::lock_guard<std::mutex> hold(mutex_);
  struct stat identity;
  bool identified = stat(hostFolder.c_str(), &identity) == 0;
  ApplyNotifications();
  auto indexed = folders_.find(hostFolder);
  if (indexed != folders_.end()) {
    if (identified && indexed->second.device == identity.st_dev && indexed->second.inode == identity.st_ino) {
      return Answer(indexed->second.names, name, actual, error);
    }
    Drop(hostFolder);  // another folder stands at that path now
  }

  // A folder that looks large is watched before it is read, so that this
  // one reading also makes its index; the look (the folder's size) only
  // chooses the order, and an index is kept for large folders either way.
  if (identified && identity.st_size >= kLargeFolderBytes) {
    int watch = StartWatch(hostFolder, identity);
    if (watch >= 0) return ReadAndIndex(hostFolder, identity, watch, name, actual, error);
  }
  std::vector<std::string> names;
  if (!ReadFolder(hostFolder, names, error)) return false;
  NameIndex read;
  for (std::string& entry : names) read[Folded(entry)].insert(std::move(entry));
  bool found = Answer(read, name, actual, error);
  if (identified && read.size() >= kIndexedFolderSize) StartIndex(hostFolder, identity);
  return found;
}

int FolderIndexes::StartWatch(const std::string& hostFolder, const struct stat& identity) {
  if (unavailable_ || folders_.size() >= kMostIndexedFolders || !NotifiesEveryChange(hostFolder)) return -1;
  if (!notifications_.Valid()) {
    notifications_.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!notifications_.Valid()) {
      unavailable_ = true;
      return -1;
    }
  }
  int watch = inotify_add_watch(notifications_.Get(), hostFolder.c_str(), kWatchedChanges);
  if (watch < 0) return -1;
  struct stat watched;
  // The same folder under another path already has this watch; or the folder
  // was replaced between the two looks.
  if (byWatch_.count(watch) != 0 || stat(hostFolder.c_str(), &watched) != 0 || watched.st_dev != identity.st_dev ||
      watched.st_ino != identity.st_ino) {
    if (byWatch_.count(watch) == 0) inotify_rm_watch(notifications_.Get(), watch);
    return -1;
  }
  return watch;
}

// Reads the folder, whose watch `watch` came first, answers from that reading
// and keeps it as the folder's index when the folder is large enough.
bool FolderIndexes::ReadAndIndex(const std::string& hostFolder, const struct stat& identity, int watch,
                                 const std::string& name, std::string& actual, int& error) {
  std::vector<std::string> names;
  if (!ReadFolder(hostFolder, names, error)) {
    inotify_rm_watch(notifications_.Get(), watch);
    return false;
  }
  NameIndex read;
  for (std::string& entry : names) read[Folded(entry)].insert(std::move(entry));
  bool found = Answer(read, name, actual, error);
  if (read.size() < kIndexedFolderSize) {
    inotify_rm_watch(notifications_.Get(), watch);
    return found;
  }
  Folder& folder = folders_[hostFolder];
  folder.watch = watch;
  folder.device = identity.st_dev;
  folder.inode = identity.st_ino;
  folder.names = std::move(read);
  byWatch_[watch] = hostFolder;
  ApplyNotifications();
  return found;
}

// The watch comes first and the folder is read after it, so that every
// change the reading may have missed has its notice queued.
void FolderIndexes::StartIndex(const std::string& hostFolder, const struct stat& identity) {
  int watch = StartWatch(hostFolder, identity);
  if (watch < 0) return;
  std::vector<std::string> names;
  int error = 0;
  if (!ReadFolder(hostFolder, names, error)) {
    inotify_rm_watch(notifications_.Get(), watch);
    return;
  }
  Folder& folder = folders_[hostFolder];
  folder.watch = watch;
  folder.device = identity.st_dev;
  folder.inode = identity.st_ino;
  for (std::string& entry : names) folder.names[Folded(entry)].insert(std::move(entry));
  byWatch_[watch] = hostFolder;
  ApplyNotifications();
}

// Brings every index up to date with the notices queued so far. A name's
// last notice tells whether it is there now; a name without one is as the
// reading after the watch found it.
void FolderIndexes::ApplyNotifications() {
  if (!notifications_.Valid()) return;
  alignas(struct inotify_event) char buffer[64 * 1024];
  for (;;) {
    ssize_t length = read(notifications_.Get(), buffer, sizeof buffer);
    if (length <= 0) {
      if (length < 0 && errno == EINTR) continue;
      return;  // EAGAIN: nothing more queued
    }
    for (ssize_t offset = 0; offset < length;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        DropAll();  // notices were lost
        continue;
      }
      auto watched = byWatch_.find(event->wd);
      if (watched == byWatch_.end()) continue;
      const std::string hostFolder = watched->second;
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        Drop(hostFolder);
        continue;
      }
      if (event->len == 0) continue;
      std::string entry = event->name;
      NameIndex& names = folders_[hostFolder].names;
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
        names[Folded(entry)].insert(entry);
      } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
        auto found = names.find(Folded(entry));
        if (found != names.end()) {
          found->second.erase(entry);
          if (found->second.empty()) names.erase(found);
        }
      }
    }
  }
}

void FolderIndexes::Drop(const std::string& hostFolder) {
  auto found = folders_.find(hostFolder);
  if (found == folders_.end()) return;
  inotify_rm_watch(notifications_.Get(), found->second.watch);
  byWatch_.erase(found->second.watch);
  folders_.erase(found);
}

void FolderIndexes::DropAll() {
  while (!folders_.empty()) Drop(folders_.begin()->first);
}

}  // namespace

bool FindIgnoringCase(const std::string& hostFolder, const std::string& name, std::string& actual, int& error) {
  static FolderIndexes indexes;
  return indexes.Find(hostFolder, name, actual, error);
}

}  // namespace vxplat
