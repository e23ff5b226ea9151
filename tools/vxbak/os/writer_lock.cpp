/*
 * Forwards folder locks and the held-file test to the platform layer as null-terminated paths.
 */
#include "os/writer_lock.h"

namespace vxcli {

bool QuarantineLock::Share(const WString& folder) { return lock_.Share(folder.c_str()); }

bool QuarantineLock::TryExclusive(const WString& folder) { return lock_.TryExclusive(folder.c_str()); }

bool FileIsHeld(const WString& path) { return vxplat::FileIsHeld(path.c_str()); }

}  // namespace vxcli
