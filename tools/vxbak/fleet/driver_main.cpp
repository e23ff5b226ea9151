// A stand-in host for the fleet commands until they join vxbak's own command
// table: loads vxbak.dll from beside the program, exactly as the host does,
// and hands the parsed options to the commands' entry points.
#include <CLI/CLI.hpp>
#include <iostream>
#include <vector>

#include "fleet_commands.h"
#include "platform/win32.h"

namespace {

// vxbak.dll beside the running program; stays loaded for the process's life.
class CDriverModule final : public vxfleet::IFleetModule {
 public:
  // Must return true before Create or FreeString is called, because both call through the pointers
  // set here without testing them. main exits with 1 when it fails.
  bool Load() {
    // Windows paths hold at most 32767 characters, so this leaves room for the terminator as well.
    std::vector<WCHAR> buffer(32768);
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // GetModuleFileNameW gives 0 on failure and the full buffer size when the path was cut short,
    // so a length equal to the size is refused too.
    if (length == 0 || length >= buffer.size()) return false;
    WString path(buffer.data(), length);
    // Cuts after the last separator and keeps it: "C:\bin\tool.exe" becomes "C:\bin\", ready for
    // the DLL's name.
    path.resize(path.find_last_of(u"\\/") + 1);
    path += u"vxbak.dll";
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) return false;
    create_ = reinterpret_cast<PFN_QVBakCreateObject>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "QVBakCreateObject")));
    freeString_ =
        reinterpret_cast<void (*)(BSTR)>(reinterpret_cast<void (*)()>(GetProcAddress(module, "SysFreeString")));
    return create_ != nullptr && freeString_ != nullptr;
  }
  HRESULT Create(REFIID riid, void** object) const override { return create_(riid, object, 0); }
  void FreeString(BSTR text) const override { freeString_(text); }

 private:
  PFN_QVBakCreateObject create_ = nullptr;
  void (*freeString_)(BSTR) = nullptr;
};

// CLI11 keeps references to the strings in `flags` and fills them during parse, so the object
// passed in must outlive that call. Only push asks for --host-id; fetch resolves its settings
// without one.
void AddStoreFlags(CLI::App* command, vxfleet::FleetFlags& flags, bool hostId) {
  command->add_option("--endpoint", flags.endpoint, "S3 endpoint URL (or VXBAK_S3_ENDPOINT)");
  command->add_option("--bucket", flags.bucket, "bucket (or VXBAK_S3_BUCKET)");
  if (hostId) command->add_option("--host-id", flags.hostId, "this machine's id in the bucket (or VXBAK_HOST_ID)");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("vxbak fleet commands");
  // Exactly one subcommand is demanded here and again under "remote", which is what lets the
  // dispatch at the end treat fetch as the remaining case.
  app.require_subcommand(1);
  vxfleet::PushOptions push;
  CLI::App* pushCommand = app.add_subcommand("push", "upload every listed backup that the bucket lacks");
  pushCommand->add_option("--jobs", push.jobs, "uploads in parallel")->capture_default_str();
  AddStoreFlags(pushCommand, push.flags, true);

  CLI::App* remote = app.add_subcommand("remote", "the fleet's backups in the bucket");
  remote->require_subcommand(1);
  vxfleet::RemoteListOptions list;
  CLI::App* listCommand = remote->add_subcommand("list", "one line per content: hosts, backups, threat names, times");
  listCommand->add_flag("--json", list.json, "the manifests as JSON");
  listCommand->add_option("--host", list.hostId, "only this host's backups");
  AddStoreFlags(listCommand, list.flags, false);
  vxfleet::RemoteFetchOptions fetch;
  CLI::App* fetchCommand = remote->add_subcommand("fetch", "download and check one archive");
  fetchCommand->add_option("archive", fetch.archiveName, "archive name (40 hex digits and .zqb)")->required();
  fetchCommand->add_option("--to", fetch.folder, "folder to put it in")->required();
  AddStoreFlags(fetchCommand, fetch.flags, false);

  try {
    // Throws for --help as well as for real mistakes.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help or the error. Help gives 0; CLI11's own error codes are folded into
    // 2, the commands' exit code for a usage error.
    return app.exit(error) == 0 ? 0 : 2;
  }
  // Runs before the module is loaded because listing takes no module, so it works without
  // vxbak.dll.
  if (*listCommand) return vxfleet::RunRemoteList(list);
  CDriverModule module;
  if (!module.Load()) {
    std::cerr << "vxbak: vxbak.dll cannot be loaded from beside the program\n";
    return 1;
  }
  if (*pushCommand) return vxfleet::RunPush(push, module);
  return vxfleet::RunRemoteFetch(fetch, module);
}
