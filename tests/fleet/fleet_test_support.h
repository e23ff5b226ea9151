// What the fleet tests share: the gateway that run_with_gateway.sh started
// (its settings come in the environment; without them the tests fail, they
// never skip), vxbak.dll loaded as the host loads it, archives made with the
// module's own archive writer, and folders of their own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digests.h"
#include "fleet_module.h"
#include "fleet_settings.h"
#include "s3_client.h"

namespace fleettest {

// vxbak.dll beside the test program.
class CTestModule final : public vxfleet::IFleetModule {
 public:
  CTestModule();
  bool Loaded() const { return create_ != nullptr && freeString_ != nullptr; }
  HRESULT Create(REFIID riid, void** object) const override { return create_(riid, object, 0); }
  void FreeString(BSTR text) const override { freeString_(text); }

 private:
  PFN_QVBakCreateObject create_ = nullptr;
  void (*freeString_)(BSTR) = nullptr;
};
const CTestModule& Module();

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
