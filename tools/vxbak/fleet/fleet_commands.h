// Entry points of the fleet commands, one per command, for the host's command
// table. Each prints its own output and messages and returns the process's
// exit code: 0 done, 1 failed (some backup, the store, the network), 2 a
// usage error (a missing or malformed setting). `module` is vxbak.dll as the
// host has loaded it.
#pragma once

#include <functional>
#include <string>

#include "fleet_module.h"
#include "fleet_settings.h"
#include "platform/win32.h"
#include "s3_client.h"
#include "vxbak/vxbak.h"

namespace vxfleet {

struct PushOptions {
  FleetFlags flags;
  int jobs = 4;         // uploads in parallel, 1 to 64
  bool repair = false;  // replace damaged objects under the archives' keys
  // A backup's path as the host shows it (and the manifest keeps it); by
  // default the module's own form.
  std::function<std::string(const WString& modulePath)> hostPath;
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

// vxbak push [--jobs N]: every listed backup whose manifest is not in the
// bucket yet: its archive (once for the fleet), then its manifest.
int RunPush(const PushOptions& options, const IFleetModule& module);
// vxbak remote list [--json] [--host ID]
int RunRemoteList(const RemoteListOptions& options);
// vxbak remote fetch ARCHIVE_NAME --to FOLDER
int RunRemoteFetch(const RemoteFetchOptions& options, const IFleetModule& module);

}  // namespace vxfleet
