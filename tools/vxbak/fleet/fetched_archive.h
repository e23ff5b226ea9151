// Checks that a downloaded file is the backup archive its name promises: it
// opens under the archive password (the module's setting, which the host
// reads), its pack.ovzip extracts whole (the reader checks the entry's
// CRC-32), and the extracted content's MD5 and CRC-32 are the ones in the
// name. The content is checked in memory and never written out.
#pragma once

#include <string>

#include "digests.h"
#include "module.h"

namespace vxfleet {

// S_OK when the archive is sound; otherwise a failure and a reason for a person.
HRESULT CheckFetchedArchive(const vxcli::CModule& module, const WString& archivePath, const std::string& password,
                            const Md5Bytes& md5, DWORD crc32, std::string* problem);

}  // namespace vxfleet
