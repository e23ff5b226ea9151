// A build without libcurl (Debian has none for MinGW: the Windows build)
// has no fleet library; its push and remote commands keep their options and
// answer that they are not part of the build.
#if !defined(VXBAK_HAVE_FLEET)
#include "fleet_commands.h"
#include "messages.h"

namespace vxfleet {

namespace {

int NotBuilt() {
  vxcli::ReportError(
      "the fleet commands (push, remote) are not part of this build: it has no libcurl (the Windows build); "
      "use the Linux build of vxbak for them");
  return vxcli::kExitFailed;
}

}  // namespace

int RunPush(const PushOptions&, const vxcli::Context&) { return NotBuilt(); }
int RunRemoteList(const RemoteListOptions&) { return NotBuilt(); }
int RunRemoteFetch(const RemoteFetchOptions&, const vxcli::Context&) { return NotBuilt(); }

}  // namespace vxfleet
#endif
