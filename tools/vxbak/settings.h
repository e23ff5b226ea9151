// What the host sets for its run before it loads the module, and the module
// settings the host reads itself.
#pragma once

#include <string>

#include "platform/win32.h"

namespace vxcli {

struct RunSettings {
  std::string dataDir;  // empty: the platform's common application-data folder
  int threads = 0;      // 0: not given
};

// Puts the settings into the environment that the module reads when it is
// loaded: the data folder (VXBAK_COMMON_APPDATA) and the number of deflate
// threads (VXBAK_DEFLATE_THREADS; one per core unless given here or already
// set). False with a message on standard error when a setting cannot apply.
bool ApplyRunSettings(const RunSettings& settings);

// The quarantine folder the module uses for this run, in the module's form
// (the common application-data folder is created when missing, unless
// `create` is false); empty when that folder cannot be had.
WString QuarantineFolder(bool create = true);

// True when the quarantine folder of this run exists; it is never created.
bool QuarantineExists();

// The archive password setting, read as the module reads it: the
// environment, then qv.local.ini beside the program, then the default. It is
// handed to the archive reader only, never shown.
std::string ArchivePassword();

}  // namespace vxcli
