// Reads a backup's archive the way a restore does, into memory only, to say
// whether it is sound and, when not, why: it cannot be opened (truncated,
// not an archive), it opens but its content does not decrypt under the
// archive password, or the content does not match its CRC-32.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "context.h"

namespace vxcli {

struct ArchiveVerdict {
  bool sound = true;
  std::string reason;  // empty when sound
};

// `progress` (may be empty) receives the bytes of pack.ovzip read so far and
// its size.
ArchiveVerdict VerifyArchive(const Context& context, const WString& archive, uint32_t expectedCrc,
                             const std::string& password, const std::function<void(ULONGLONG, ULONGLONG)>& progress = {});

}  // namespace vxcli
