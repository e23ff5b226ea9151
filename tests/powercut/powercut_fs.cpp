// powercutfs: an in-memory FUSE file system that forgets what was not
// synchronised, to test that a program's writes survive a power cut.
//
//   powercutfs IMAGE MOUNTPOINT [--cut-after N] [--keep-names] [--sync-at-unmount] [--stats FILE]
//
// Every file and folder has a current state (what programs see) and a
// durable state (what a disk would hold after a power cut):
//   - fsync of a file makes its data and attributes durable; fdatasync its
//     data (with its size); a write through a handle opened O_SYNC/O_DSYNC is
//     durable at once;
//   - fsync of a folder makes its names durable: created, renamed, linked and
//     unlinked entries. A name made durable for a file that was never synced
//     leads to an empty file, as after a real cut. A rename is durable in the
//     destination when the destination folder is synced, and the old name
//     goes when the source folder is synced.
// The mount ends in a cut: at unmount the durable state, and nothing else, is
// written to IMAGE, and the next mount starts from it. A cut can also come
// earlier: after N counted steps (every request that changes or synchronises
// something), or on SIGUSR1; from then on every request fails with EIO, as a
// machine without power answers nothing.
// --keep-names models a file system that commits its names ahead of the data
// (a metadata journal): at the cut every name change is kept, but file data
// still only as far as it was synced. --sync-at-unmount makes the unmount a
// clean shutdown (everything is kept), for building a starting state.
// --stats FILE receives "steps N" and "cut 0|1" at exit.
//
// File locks are left to the kernel (no lock operation), which handles them
// locally; O_TMPFILE is not offered (the kernel answers EOPNOTSUPP).
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Attributes {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  timespec atime{}, mtime{}, ctime{};
};

struct Node {
  fuse_ino_t ino = 0;
  Attributes attributes;
  std::string data;                             // a file's bytes, a link's target
  std::map<std::string, fuse_ino_t> entries;    // a folder's names
  nlink_t links = 0;                            // current names leading here
  // What survives a cut. A node never synced, reached by a durable name,
  // comes back with its attributes of creation and no data.
  bool durable = false;
  Attributes durableAttributes;
  std::string durableData;
  std::map<std::string, fuse_ino_t> durableEntries;
};

struct Handle {
  fuse_ino_t ino;
  bool syncWrites;                              // opened O_SYNC or O_DSYNC
  std::vector<std::pair<std::string, fuse_ino_t>> listing;  // a folder's, taken at opendir
};

struct FileSystem {
  std::map<fuse_ino_t, std::unique_ptr<Node>> nodes;
  // Open handles, by the number given to the kernel. A release can still be
  // on its way when the mount ends: what is left goes with the table.
  std::map<uint64_t, std::unique_ptr<Handle>> handles;
  uint64_t nextHandle = 1;
  fuse_ino_t nextIno = 2;
  long long cutAfter = -1;                      // steps before the cut; -1 none
  long long steps = 0;
  bool keepNames = false;
  bool syncAtUnmount = false;
};

FileSystem g_fs;
volatile sig_atomic_t g_cut = 0;

timespec Now() {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

Node* Find(fuse_ino_t ino) {
  auto found = g_fs.nodes.find(ino);
  return found == g_fs.nodes.end() ? nullptr : found->second.get();
}

bool IsFolder(const Node& node) { return S_ISDIR(node.attributes.mode); }

Handle& OpenHandle(fuse_file_info* fi, fuse_ino_t ino) {
  auto handle = std::make_unique<Handle>(Handle{ino, (fi->flags & (O_SYNC | O_DSYNC)) != 0, {}});
  Handle& opened = *handle;
  fi->fh = g_fs.nextHandle++;
  g_fs.handles[fi->fh] = std::move(handle);
  return opened;
}

Handle& HandleOf(const fuse_file_info* fi) { return *g_fs.handles.at(fi->fh); }

// After the cut nothing answers; a request that changes or synchronises
// something is a step, and the step past the limit is the cut.
bool PowerIsOff() { return g_cut != 0; }
bool CountStep() {
  if (PowerIsOff()) return false;
  if (g_fs.cutAfter >= 0 && g_fs.steps >= g_fs.cutAfter) {
    g_cut = 1;
    return false;
  }
  ++g_fs.steps;
  return true;
}

struct stat StatOf(const Node& node) {
  struct stat st;
  memset(&st, 0, sizeof st);
  st.st_ino = node.ino;
  st.st_mode = node.attributes.mode;
  st.st_nlink = node.links;
  st.st_uid = node.attributes.uid;
  st.st_gid = node.attributes.gid;
  st.st_size = static_cast<off_t>(IsFolder(node) ? 4096 : node.data.size());
  st.st_blksize = 4096;
  st.st_blocks = (st.st_size + 511) / 512;
  st.st_atim = node.attributes.atime;
  st.st_mtim = node.attributes.mtime;
  st.st_ctim = node.attributes.ctime;
  return st;
}

void ReplyEntry(fuse_req_t req, const Node& node) {
  fuse_entry_param entry;
  memset(&entry, 0, sizeof entry);
  entry.ino = node.ino;
  entry.attr = StatOf(node);
  entry.attr_timeout = 1.0;
  entry.entry_timeout = 1.0;
  fuse_reply_entry(req, &entry);
}

Node& NewNode(fuse_req_t req, mode_t mode) {
  auto node = std::make_unique<Node>();
  node->ino = g_fs.nextIno++;
  const fuse_ctx* context = fuse_req_ctx(req);
  node->attributes.mode = mode;
  node->attributes.uid = context->uid;
  node->attributes.gid = context->gid;
  node->attributes.atime = node->attributes.mtime = node->attributes.ctime = Now();
  Node& made = *node;
  g_fs.nodes[made.ino] = std::move(node);
  return made;
}

void Touch(Node& node) { node.attributes.mtime = node.attributes.ctime = Now(); }

void AddName(Node& folder, const std::string& name, Node& node) {
  folder.entries[name] = node.ino;
  ++node.links;
  if (IsFolder(node)) ++folder.links;
  Touch(folder);
}

void DropName(Node& folder, const std::string& name) {
  Node* node = Find(folder.entries[name]);
  folder.entries.erase(name);
  if (node != nullptr) {
    --node->links;
    if (IsFolder(*node)) --folder.links;
    node->attributes.ctime = Now();
  }
  Touch(folder);
}

// --- durability ------------------------------------------------------------

void SyncFile(Node& node, bool dataOnly) {
  node.durableData = node.data;
  if (!dataOnly || !node.durable) node.durableAttributes = node.attributes;
  node.durable = true;
}

// The folder's names as they are now; a node first reached this way exists
// on the disk from now on, empty unless it was synced.
void SyncNames(Node& folder) {
  folder.durableEntries = folder.entries;
  for (const auto& [name, ino] : folder.entries) {
    Node* node = Find(ino);
    if (node != nullptr && !node->durable) {
      node->durable = true;
      node->durableAttributes = node->attributes;
      node->durableData.clear();
    }
  }
  if (!folder.durable) {
    folder.durable = true;
    folder.durableAttributes = folder.attributes;
  }
}

void SyncEverything() {
  for (auto& [ino, node] : g_fs.nodes) {
    SyncFile(*node, false);
    if (IsFolder(*node)) SyncNames(*node);
  }
}

void KeepNamesAtCut() {
  for (auto& [ino, node] : g_fs.nodes) {
    if (IsFolder(*node)) SyncNames(*node);
  }
}

// --- the image: the durable state, reached from the root --------------------

template <typename T>
void Put(std::ostream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}
template <typename T>
bool Get(std::istream& in, T& value) {
  return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof value));
}
void PutString(std::ostream& out, const std::string& text) {
  Put<uint64_t>(out, text.size());
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
bool GetString(std::istream& in, std::string& text) {
  uint64_t size = 0;
  if (!Get(in, size) || size > (1ull << 32)) return false;
  text.resize(size);
  return static_cast<bool>(in.read(text.data(), static_cast<std::streamsize>(size)));
}

constexpr uint32_t kImageMagic = 0x50435446;  // "PCTF"

bool SaveImage(const std::string& path) {
  std::vector<fuse_ino_t> order{FUSE_ROOT_ID};
  std::map<fuse_ino_t, bool> seen{{FUSE_ROOT_ID, true}};
  for (size_t i = 0; i < order.size(); ++i) {
    Node* node = Find(order[i]);
    for (const auto& [name, ino] : node->durableEntries) {
      if (!seen[ino] && Find(ino) != nullptr) {
        seen[ino] = true;
        order.push_back(ino);
      }
    }
  }
  std::string temporary = path + ".saving";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    Put(out, kImageMagic);
    Put<uint64_t>(out, order.size());
    for (fuse_ino_t ino : order) {
      Node* node = Find(ino);
      Put<uint64_t>(out, ino);
      Put(out, node->durableAttributes);
      PutString(out, node->durableData);
      uint64_t count = 0;
      for (const auto& entry : node->durableEntries) count += Find(entry.second) != nullptr;
      Put(out, count);
      for (const auto& [name, child] : node->durableEntries) {
        if (Find(child) == nullptr) continue;
        PutString(out, name);
        Put<uint64_t>(out, child);
      }
    }
    out.flush();
    if (!out) return false;
  }
  return rename(temporary.c_str(), path.c_str()) == 0;
}

void MakeRoot() {
  auto root = std::make_unique<Node>();
  root->ino = FUSE_ROOT_ID;
  root->attributes.mode = S_IFDIR | 0755;
  root->attributes.atime = root->attributes.mtime = root->attributes.ctime = Now();
  root->links = 2;
  root->durable = true;
  root->durableAttributes = root->attributes;
  g_fs.nodes[FUSE_ROOT_ID] = std::move(root);
}

bool LoadImage(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    MakeRoot();
    return true;
  }
  uint32_t magic = 0;
  uint64_t count = 0;
  if (!Get(in, magic) || magic != kImageMagic || !Get(in, count)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    auto node = std::make_unique<Node>();
    uint64_t ino = 0, entries = 0;
    if (!Get(in, ino) || !Get(in, node->attributes) || !GetString(in, node->data) || !Get(in, entries)) return false;
    node->ino = ino;
    for (uint64_t e = 0; e < entries; ++e) {
      std::string name;
      uint64_t child = 0;
      if (!GetString(in, name) || !Get(in, child)) return false;
      node->entries[name] = child;
    }
    node->durable = true;
    node->durableAttributes = node->attributes;
    node->durableData = node->data;
    node->durableEntries = node->entries;
    if (ino >= g_fs.nextIno) g_fs.nextIno = ino + 1;
    g_fs.nodes[ino] = std::move(node);
  }
  if (Find(FUSE_ROOT_ID) == nullptr) return false;
  // Link counts follow from the names.
  for (auto& [ino, node] : g_fs.nodes) {
    if (IsFolder(*node)) node->links += ino == FUSE_ROOT_ID ? 2 : 1;  // "." (and the root's "..")
    for (const auto& [name, child] : node->entries) {
      Node* target = Find(child);
      if (target == nullptr) return false;
      ++target->links;
      if (IsFolder(*target)) ++node->links;
    }
  }
  return true;
}

// --- requests --------------------------------------------------------------

#define REFUSE_WHEN_OFF(req)     \
  do {                           \
    if (PowerIsOff()) {          \
      fuse_reply_err(req, EIO);  \
      return;                    \
    }                            \
  } while (0)
#define COUNT_STEP(req)          \
  do {                           \
    if (!CountStep()) {          \
      fuse_reply_err(req, EIO);  \
      return;                    \
    }                            \
  } while (0)

Node* FolderOrReply(fuse_req_t req, fuse_ino_t ino) {
  Node* folder = Find(ino);
  if (folder == nullptr) {
    fuse_reply_err(req, ENOENT);
  } else if (!IsFolder(*folder)) {
    fuse_reply_err(req, ENOTDIR);
    folder = nullptr;
  }
  return folder;
}

void OpLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  REFUSE_WHEN_OFF(req);
  Node* folder = FolderOrReply(req, parent);
  if (folder == nullptr) return;
  auto found = folder->entries.find(name);
  if (found == folder->entries.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  ReplyEntry(req, *Find(found->second));
}

void OpGetattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  REFUSE_WHEN_OFF(req);
  Node* node = Find(ino);
  if (node == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  struct stat st = StatOf(*node);
  fuse_reply_attr(req, &st, 1.0);
}

void OpSetattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info*) {
  REFUSE_WHEN_OFF(req);
  Node* node = Find(ino);
  if (node == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  COUNT_STEP(req);
  timespec now = Now();
  if (toSet & FUSE_SET_ATTR_MODE) node->attributes.mode = (node->attributes.mode & S_IFMT) | (attr->st_mode & 07777);
  if (toSet & FUSE_SET_ATTR_UID) node->attributes.uid = attr->st_uid;
  if (toSet & FUSE_SET_ATTR_GID) node->attributes.gid = attr->st_gid;
  if (toSet & FUSE_SET_ATTR_SIZE) {
    if (IsFolder(*node)) {
      fuse_reply_err(req, EISDIR);
      return;
    }
    node->data.resize(static_cast<size_t>(attr->st_size), '\0');
    node->attributes.mtime = now;
  }
  if (toSet & FUSE_SET_ATTR_ATIME) node->attributes.atime = attr->st_atim;
  if (toSet & FUSE_SET_ATTR_ATIME_NOW) node->attributes.atime = now;
  if (toSet & FUSE_SET_ATTR_MTIME) node->attributes.mtime = attr->st_mtim;
  if (toSet & FUSE_SET_ATTR_MTIME_NOW) node->attributes.mtime = now;
  node->attributes.ctime = now;
  struct stat st = StatOf(*node);
  fuse_reply_attr(req, &st, 1.0);
}

// A new name in a folder: refused when taken.
Node* MakeNamed(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  Node* folder = FolderOrReply(req, parent);
  if (folder == nullptr) return nullptr;
  if (folder->entries.count(name) != 0) {
    fuse_reply_err(req, EEXIST);
    return nullptr;
  }
  if (!CountStep()) {
    fuse_reply_err(req, EIO);
    return nullptr;
  }
  Node& node = NewNode(req, mode);
  if (S_ISDIR(mode)) node.links = 1;  // its "." (its name adds the other)
  AddName(*folder, name, node);
  return &node;
}

void OpMknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t) {
  REFUSE_WHEN_OFF(req);
  if (!S_ISREG(mode) && !S_ISFIFO(mode)) {
    fuse_reply_err(req, EPERM);
    return;
  }
  Node* node = MakeNamed(req, parent, name, mode);
  if (node != nullptr) ReplyEntry(req, *node);
}

void OpMkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  REFUSE_WHEN_OFF(req);
  Node* node = MakeNamed(req, parent, name, S_IFDIR | (mode & 07777));
  if (node != nullptr) ReplyEntry(req, *node);
}

void OpSymlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
  REFUSE_WHEN_OFF(req);
  Node* node = MakeNamed(req, parent, name, S_IFLNK | 0777);
  if (node == nullptr) return;
  node->data = target;
  ReplyEntry(req, *node);
}

void OpReadlink(fuse_req_t req, fuse_ino_t ino) {
  REFUSE_WHEN_OFF(req);
  Node* node = Find(ino);
  if (node == nullptr || !S_ISLNK(node->attributes.mode)) {
    fuse_reply_err(req, node == nullptr ? ENOENT : EINVAL);
    return;
  }
  fuse_reply_readlink(req, node->data.c_str());
}

void RemoveName(fuse_req_t req, fuse_ino_t parent, const char* name, bool folderWanted) {
  REFUSE_WHEN_OFF(req);
  Node* folder = FolderOrReply(req, parent);
  if (folder == nullptr) return;
  auto found = folder->entries.find(name);
  if (found == folder->entries.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  Node* node = Find(found->second);
  if (IsFolder(*node) != folderWanted) {
    fuse_reply_err(req, folderWanted ? ENOTDIR : EISDIR);
    return;
  }
  if (folderWanted && !node->entries.empty()) {
    fuse_reply_err(req, ENOTEMPTY);
    return;
  }
  COUNT_STEP(req);
  DropName(*folder, name);
  if (folderWanted) node->links = 0;
  fuse_reply_err(req, 0);
}

void OpUnlink(fuse_req_t req, fuse_ino_t parent, const char* name) { RemoveName(req, parent, name, false); }
void OpRmdir(fuse_req_t req, fuse_ino_t parent, const char* name) { RemoveName(req, parent, name, true); }

void OpRename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
              unsigned int flags) {
  REFUSE_WHEN_OFF(req);
  if (flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) {
    fuse_reply_err(req, EINVAL);  // RENAME_EXCHANGE, RENAME_WHITEOUT
    return;
  }
  Node* from = FolderOrReply(req, parent);
  if (from == nullptr) return;
  Node* to = FolderOrReply(req, newParent);
  if (to == nullptr) return;
  auto found = from->entries.find(name);
  if (found == from->entries.end()) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  Node* moving = Find(found->second);
  auto existing = to->entries.find(newName);
  if (existing != to->entries.end()) {
    if (existing->second == moving->ino) {
      fuse_reply_err(req, 0);  // two names of one file: nothing happens
      return;
    }
    if (flags & RENAME_NOREPLACE) {
      fuse_reply_err(req, EEXIST);
      return;
    }
    Node* replaced = Find(existing->second);
    if (IsFolder(*replaced) && !IsFolder(*moving)) {
      fuse_reply_err(req, EISDIR);
      return;
    }
    if (!IsFolder(*replaced) && IsFolder(*moving)) {
      fuse_reply_err(req, ENOTDIR);
      return;
    }
    if (IsFolder(*replaced) && !replaced->entries.empty()) {
      fuse_reply_err(req, ENOTEMPTY);
      return;
    }
  }
  COUNT_STEP(req);
  if (existing != to->entries.end()) {
    Node* replaced = Find(existing->second);
    DropName(*to, newName);
    if (IsFolder(*replaced)) replaced->links = 0;
  }
  DropName(*from, name);
  AddName(*to, newName, *moving);
  fuse_reply_err(req, 0);
}

void OpLink(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newParent, const char* newName) {
  REFUSE_WHEN_OFF(req);
  Node* node = Find(ino);
  if (node == nullptr || IsFolder(*node)) {
    fuse_reply_err(req, node == nullptr ? ENOENT : EPERM);
    return;
  }
  Node* folder = FolderOrReply(req, newParent);
  if (folder == nullptr) return;
  if (folder->entries.count(newName) != 0) {
    fuse_reply_err(req, EEXIST);
    return;
  }
  COUNT_STEP(req);
  AddName(*folder, newName, *node);
  node->attributes.ctime = Now();
  ReplyEntry(req, *node);
}

void OpOpen(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  REFUSE_WHEN_OFF(req);
  Node* node = Find(ino);
  if (node == nullptr || IsFolder(*node)) {
    fuse_reply_err(req, node == nullptr ? ENOENT : EISDIR);
    return;
  }
  if (fi->flags & O_TRUNC) {
    // The kernel sends a truncation on open as its own setattr when it must;
    // when it is passed here, it is ours to do.
    COUNT_STEP(req);
    node->data.clear();
    Touch(*node);
  }
  OpenHandle(fi, ino);
  fuse_reply_open(req, fi);
}

void OpCreate(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  REFUSE_WHEN_OFF(req);
  Node* folder = FolderOrReply(req, parent);
  if (folder == nullptr) return;
  auto found = folder->entries.find(name);
  if (found != folder->entries.end()) {
    // The kernel asks to create only what its lookup did not find; a race
    // between two callers lands here.
    if (fi->flags & O_EXCL) {
      fuse_reply_err(req, EEXIST);
      return;
    }
    Node* node = Find(found->second);
    if (IsFolder(*node)) {
      fuse_reply_err(req, EISDIR);
      return;
    }
    if (fi->flags & O_TRUNC) {
      COUNT_STEP(req);
      node->data.clear();
      Touch(*node);
    }
    OpenHandle(fi, node->ino);
    fuse_entry_param entry;
    memset(&entry, 0, sizeof entry);
    entry.ino = node->ino;
    entry.attr = StatOf(*node);
    entry.attr_timeout = entry.entry_timeout = 1.0;
    fuse_reply_create(req, &entry, fi);
    return;
  }
  Node* node = MakeNamed(req, parent, name, S_IFREG | (mode & 07777));
  if (node == nullptr) return;
  OpenHandle(fi, node->ino);
  fuse_entry_param entry;
  memset(&entry, 0, sizeof entry);
  entry.ino = node->ino;
  entry.attr = StatOf(*node);
  entry.attr_timeout = entry.entry_timeout = 1.0;
  fuse_reply_create(req, &entry, fi);
}

void OpRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  REFUSE_WHEN_OFF(req);
  Node* node = Find(ino);
  if (node == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  size_t from = std::min(static_cast<size_t>(offset), node->data.size());
  size_t count = std::min(size, node->data.size() - from);
  fuse_reply_buf(req, node->data.data() + from, count);
}

void OpWrite(fuse_req_t req, fuse_ino_t ino, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  REFUSE_WHEN_OFF(req);
  Node* node = Find(ino);
  if (node == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  COUNT_STEP(req);
  size_t at = static_cast<size_t>(offset);
  if (node->data.size() < at + size) node->data.resize(at + size, '\0');
  memcpy(node->data.data() + at, buffer, size);
  Touch(*node);
  if (HandleOf(fi).syncWrites) SyncFile(*node, true);
  fuse_reply_write(req, size);
}

void OpFlush(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

void OpRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  g_fs.handles.erase(fi->fh);
  fuse_reply_err(req, 0);
}

void OpFsync(fuse_req_t req, fuse_ino_t ino, int dataOnly, fuse_file_info*) {
  REFUSE_WHEN_OFF(req);
  Node* node = Find(ino);
  if (node == nullptr) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  COUNT_STEP(req);
  SyncFile(*node, dataOnly != 0);
  fuse_reply_err(req, 0);
}

void OpOpendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  REFUSE_WHEN_OFF(req);
  Node* folder = FolderOrReply(req, ino);
  if (folder == nullptr) return;
  Handle& handle = OpenHandle(fi, ino);
  handle.listing.emplace_back(".", ino);
  handle.listing.emplace_back("..", ino == FUSE_ROOT_ID ? ino : FUSE_ROOT_ID);
  for (const auto& entry : folder->entries) handle.listing.emplace_back(entry.first, entry.second);
  fuse_reply_open(req, fi);
}

void OpReaddir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  REFUSE_WHEN_OFF(req);
  const Handle& handle = HandleOf(fi);
  std::vector<char> buffer(size);
  size_t used = 0;
  for (size_t i = static_cast<size_t>(offset); i < handle.listing.size(); ++i) {
    const auto& [name, ino] = handle.listing[i];
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = ino;
    Node* node = Find(ino);
    st.st_mode = node != nullptr ? node->attributes.mode : S_IFDIR;
    size_t wanted = fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(), &st,
                                      static_cast<off_t>(i + 1));
    if (wanted > size - used) break;
    used += wanted;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void OpReleasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  g_fs.handles.erase(fi->fh);
  fuse_reply_err(req, 0);
}

void OpFsyncdir(fuse_req_t req, fuse_ino_t ino, int, fuse_file_info*) {
  REFUSE_WHEN_OFF(req);
  Node* folder = FolderOrReply(req, ino);
  if (folder == nullptr) return;
  COUNT_STEP(req);
  SyncNames(*folder);
  folder->durableAttributes = folder->attributes;
  fuse_reply_err(req, 0);
}

// A large, mostly free volume: programs that refuse a small or full one
// must not refuse this one.
void OpStatfs(fuse_req_t req, fuse_ino_t) {
  struct statvfs volume;
  memset(&volume, 0, sizeof volume);
  volume.f_bsize = volume.f_frsize = 4096;
  volume.f_blocks = (64ull << 30) / 4096;
  volume.f_bfree = volume.f_bavail = (60ull << 30) / 4096;
  volume.f_files = 1 << 20;
  volume.f_ffree = volume.f_favail = (1 << 20) - g_fs.nodes.size();
  volume.f_namemax = 255;
  fuse_reply_statfs(req, &volume);
}

void OpAccess(fuse_req_t req, fuse_ino_t ino, int) {
  REFUSE_WHEN_OFF(req);
  fuse_reply_err(req, Find(ino) != nullptr ? 0 : ENOENT);
}

void OnCutSignal(int) { g_cut = 1; }

int Usage() {
  fprintf(stderr,
          "usage: powercutfs IMAGE MOUNTPOINT [--cut-after N] [--keep-names] [--sync-at-unmount] [--stats FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string image = argv[1];
  std::string mountPoint = argv[2];
  std::string statsPath;
  for (int i = 3; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--cut-after" && i + 1 < argc) {
      g_fs.cutAfter = atoll(argv[++i]);
    } else if (option == "--keep-names") {
      g_fs.keepNames = true;
    } else if (option == "--sync-at-unmount") {
      g_fs.syncAtUnmount = true;
    } else if (option == "--stats" && i + 1 < argc) {
      statsPath = argv[++i];
    } else {
      return Usage();
    }
  }
  // A test that dies leaves no file system behind: the mount ends with us.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (!LoadImage(image)) {
    fprintf(stderr, "powercutfs: %s is not an image of ours\n", image.c_str());
    return 1;
  }

  fuse_lowlevel_ops ops;
  memset(&ops, 0, sizeof ops);
  ops.lookup = OpLookup;
  ops.getattr = OpGetattr;
  ops.setattr = OpSetattr;
  ops.readlink = OpReadlink;
  ops.mknod = OpMknod;
  ops.mkdir = OpMkdir;
  ops.unlink = OpUnlink;
  ops.rmdir = OpRmdir;
  ops.symlink = OpSymlink;
  ops.rename = OpRename;
  ops.link = OpLink;
  ops.open = OpOpen;
  ops.read = OpRead;
  ops.write = OpWrite;
  ops.flush = OpFlush;
  ops.release = OpRelease;
  ops.fsync = OpFsync;
  ops.opendir = OpOpendir;
  ops.readdir = OpReaddir;
  ops.releasedir = OpReleasedir;
  ops.fsyncdir = OpFsyncdir;
  ops.statfs = OpStatfs;
  ops.access = OpAccess;
  ops.create = OpCreate;

  // auto_unmount: the mount goes away with this process however it ends.
  const char* fuseArgv[] = {argv[0], "-o", "fsname=powercutfs,subtype=powercutfs,auto_unmount"};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(fuseArgv));
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (session == nullptr) return 1;
  if (fuse_set_signal_handlers(session) != 0) return 1;
  signal(SIGUSR1, OnCutSignal);
  if (fuse_session_mount(session, mountPoint.c_str()) != 0) {
    fprintf(stderr, "powercutfs: cannot mount on %s\n", mountPoint.c_str());
    return 1;
  }
  // Mounted: whoever started us may go on.
  printf("mounted\n");
  fflush(stdout);
  int result = fuse_session_loop(session);
  fuse_session_unmount(session);
  fuse_remove_signal_handlers(session);
  fuse_session_destroy(session);
  fuse_opt_free_args(&args);

  bool cut = g_cut != 0;
  if (g_fs.syncAtUnmount && !cut) {
    SyncEverything();
  } else if (g_fs.keepNames) {
    KeepNamesAtCut();
  }
  if (!SaveImage(image)) {
    fprintf(stderr, "powercutfs: cannot write %s\n", image.c_str());
    return 1;
  }
  if (!statsPath.empty()) {
    std::ofstream stats(statsPath, std::ios::trunc);
    stats << "steps " << g_fs.steps << "\ncut " << (cut ? 1 : 0) << "\n";
  }
  return result < 0 ? 1 : 0;
}
