// RAII holders for the POSIX layer's own resources: descriptors and folder
// listings. Only the layer sees POSIX types, so these stay here.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include "common/unique_resource.h"

namespace vxplat {

// A file descriptor. Closing here is cleanup whose failure nobody reads, so it
// goes around the fault seam; a close whose result matters releases the
// descriptor and calls seam::close itself.
struct DescriptorTraits {
  using Value = int;
  static int Empty() { return -1; }
  static bool Live(int fd) { return fd >= 0; }
  static void Close(int fd) { ::close(fd); }
};
using UniqueDescriptor = Orvane::UniqueResource<DescriptorTraits>;

// A folder listing from opendir.
struct FolderListingTraits {
  using Value = DIR*;
  static DIR* Empty() { return nullptr; }
  static bool Live(DIR* dir) { return dir != nullptr; }
  static void Close(DIR* dir) { closedir(dir); }
};
using UniqueFolderListing = Orvane::UniqueResource<FolderListingTraits>;

}  // namespace vxplat
