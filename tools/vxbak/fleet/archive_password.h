// The password of the backup archives, for checking a fetched archive. The
// host reads the module's setting the same way the module does: the variable
// VXBAK_ARCHIVE_PASSWORD, else archive_password in [settings] of qv.local.ini
// beside the program, else the default. Never shown or logged.
#pragma once

#include <string>

namespace vxfleet {

std::string ArchivePassword();

}  // namespace vxfleet
