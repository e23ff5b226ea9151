// What the fleet tests share: the gateway that run_with_gateway.sh started
// (its settings come in the environment; without them the tests fail, they
// never skip), the host's context with vxbak.dll loaded as the host loads it, archives made with the
// module's own archive writer, and folders of their own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "context.h"
#include "digests.h"
#include "fleet_settings.h"
#include "s3_client.h"

namespace fleettest {

// The host's context, started once: vxbak.dll beside the test program,
// loaded as the host loads it.
vxcli::Context& HostContext();
// Its module; Loaded() is false when it could not be loaded.
const vxcli::CModule& Module();

// A new object of the module into `holder`.
template <typename T>
HRESULT CreateInto(REFIID riid, Orvane::ComPtr<T>& holder) {
  return Module().Create(riid, vxcli::PutVoid(holder));
}

// What `body` writes to standard output through the host's console.
std::string CapturedOutput(const std::function<void()>& body);
// The same, with what it writes to standard error in `errors`.
std::string CapturedOutputAndErrors(const std::function<void()>& body, std::string* errors);

// The fixture's gateway and bucket, with its user's keys.
vxfleet::FleetSettings Gateway();

// A new, empty folder for one test (below the runner's work folder).
std::string NewFolder(const std::string& name);

// `size` bytes that no other test (or run) produces.
std::vector<BYTE> UniqueContent(size_t size);

struct TestArchive {
  std::string path;  // the archive file
  std::string name;  // as the module names it: digests of `content`
  vxfleet::Md5Bytes md5{};
  DWORD crc32 = 0;
};
// The archive password the tests write and check archives with.
inline constexpr char kArchivePassword[] = "{3F7B2C19-D4E6-4A8B-B5C1-9E0F6D2A7B34}";

// A backup archive of `content` written with the module's archive writer
// under the archive password, in `folder`.
TestArchive WriteArchive(const std::string& folder, const std::vector<BYTE>& content);

std::vector<BYTE> ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::vector<BYTE>& bytes);
bool FileExists(const std::string& path);
// Names in a folder, "." and ".." left out.
std::vector<std::string> FolderNames(const std::string& folder);

// Makes a bucket of its own for a test that reads a whole bucket.
std::string NewBucket(const std::string& stem);

}  // namespace fleettest
