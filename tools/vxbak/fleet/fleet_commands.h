// The work of the fleet commands, one function per command, for the host's
// commands/push.cpp and commands/remote.cpp. Each writes its output and
// messages through the host's console and messages and returns the
// process's exit code: kExitOk, kExitFailed (some backup, the store, the
// network), kExitUsage (a missing or malformed setting).
#pragma once

#include <string>

#include "context.h"
#include "fleet_settings.h"

namespace vxfleet {

struct PushOptions {
  FleetFlags flags;
  int jobs = 4;         // uploads in parallel, 1 to 64
  bool repair = false;  // replace damaged objects under the archives' keys
};

struct RemoteListOptions {
  FleetFlags flags;
  bool json = false;   // the manifests as a JSON array instead of one line per content
  std::string hostId;  // only this host's backups; empty: every host
};

struct RemoteFetchOptions {
  FleetFlags flags;
  std::string archiveName;      // 40 hex digits + ".zqb"
  std::string folder;           // where the checked archive is put
  bool overwrite = false;       // replace a file of the archive's name in the folder
  std::string archivePassword;  // the module's archive password setting; never shown
};

// Every listed backup of the context's store whose manifest is not in the
// bucket yet: its archive (once for the fleet), then its manifest.
int RunPush(const PushOptions& options, const vxcli::Context& context);
int RunRemoteList(const RemoteListOptions& options);
// Checks the download with the context's module (its archive reader).
int RunRemoteFetch(const RemoteFetchOptions& options, const vxcli::Context& context);

}  // namespace vxfleet
