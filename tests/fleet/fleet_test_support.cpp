/*
 * Gives the fleet tests a started host context, output capture, gateway settings, and files,
 * folders, archives and buckets of their own. Names of folders and buckets combine the process id
 * with a counter, and content is random, so that tests and parallel runs do not meet each other's
 * data. Archives are written through the module that HostContext loads, and their names come from
 * the digests of their content. Problems are mostly reported as test failures that let the helper
 * return, so a caller may go on with an incomplete result.
 */
#include "fleet_test_support.h"

#include <atomic>
#include <random>

#include "common/unique_handle.h"
#include "digest.h"
#include "platform/win32.h"
#include "text.h"

namespace fleettest {

vxcli::Context& HostContext() {
  // Never destroyed: the module stays loaded until the process ends, so
  // nothing of it is unloaded while the test runner's own exit runs.
  static vxcli::Context* context = [] {
    auto* started = new vxcli::Context;
    started->Start();
    return started;
  }();
  return *context;
}

const vxcli::CModule& Module() { return HostContext().Module(); }

std::string CapturedOutput(const std::function<void()>& body) {
  // The console writes through the layer's standard handle, a copy of the
  // descriptor made at its first use; closed, it is made anew at the next.
  // Closing it on both sides of the capture makes it the redirected
  // descriptor while `body` runs, and the real one again after.
  ::testing::internal::CaptureStdout();
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  body();
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  return ::testing::internal::GetCapturedStdout();
}

// The error capture encloses the output capture; the two streams are captured separately, so they
// can nest. The error handle is closed on both sides for the same reason as the output handle in
// CapturedOutput. `errors` must not be null.
std::string CapturedOutputAndErrors(const std::function<void()>& body, std::string* errors) {
  ::testing::internal::CaptureStderr();
  CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
  std::string out = CapturedOutput(body);
  CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
  *errors = ::testing::internal::GetCapturedStderr();
  return out;
}

// Reports a missing gateway with ADD_FAILURE, because the ASSERT macros need a function that
// returns void. The caller then gets settings that were not fully resolved and runs on.
vxfleet::FleetSettings Gateway() {
  vxfleet::FleetSettings settings;
  std::string problem;
  if (!vxfleet::ResolveFleetSettings({}, false, &settings, &problem))
    ADD_FAILURE() << "no gateway (run through run_with_gateway.sh): " << problem;
  return settings;
}

// For the name "credentials" in process 1234 the first folder is t-credentials-1234-0.
// CreateDirectoryW fails on a folder that exists already, so a leftover with the same name is
// reported, not reused.
std::string NewFolder(const std::string& name) {
  static std::atomic<int> counter{0};
  std::string root = vxfleet::EnvironmentValue("VXBAK_S3_FIXTURE_DIR");
  if (root.empty()) root = "/tmp";
  std::string folder =
      root + "/t-" + name + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  EXPECT_TRUE(CreateDirectoryW(vxcli::FromUtf8(folder).c_str(), nullptr)) << folder;
  return folder;
}

std::vector<BYTE> UniqueContent(size_t size) {
  static std::mt19937_64 random(std::random_device{}() ^ GetTickCount64());
  std::vector<BYTE> bytes(size);
  for (size_t i = 0; i < size; i += 8) {
    uint64_t value = random();
    // Spreads one 64-bit value over 8 bytes, lowest first. The second condition stops at the end:
    // for a size of 10 the second value fills just 2 bytes.
    for (size_t j = 0; j < 8 && i + j < size; ++j) bytes[i + j] = static_cast<BYTE>(value >> (8 * j));
  }
  return bytes;
}

TestArchive WriteArchive(const std::string& folder, const std::vector<BYTE>& content) {
  TestArchive archive;
  vxfleet::CContentDigest digest;
  digest.Update(content.data(), content.size());
  archive.md5 = digest.FinishMd5();
  archive.crc32 = digest.Crc32();
  archive.name = vxcli::ArchiveName(archive.md5.data(), archive.crc32);
  archive.path = folder + "/" + archive.name;

  Orvane::ComPtr<IQVZip> writer;
  EXPECT_EQ(CreateInto(IID_IQVZip, writer), S_OK);
  // Without a writer the calls below would go through a null pointer. The caller gets the name and
  // path, but no file exists there.
  if (!writer) return archive;
  EXPECT_EQ(writer->Create(vxcli::FromUtf8(archive.path).c_str(), kArchivePassword, nullptr), S_OK);
  EXPECT_EQ(writer->AddBuffer(content.data(), static_cast<ULONG>(content.size()), TEXT("pack.ovzip"), nullptr), S_OK);
  // The second entry repeats the MD5 of the content as hex text in JSON, so the archive itself
  // states what its first entry should hash to.
  const std::string info = "{\"md5\":\"" + vxcli::HexBytes(archive.md5.data(), archive.md5.size()) + "\"}";
  EXPECT_EQ(writer->AddBuffer(info.data(), static_cast<ULONG>(info.size()), TEXT("pack.info.ovzip"), nullptr), S_OK);
  writer.Reset();  // the last reference finishes the archive
  return archive;
}

// A file that cannot be opened and an empty file both give an empty result; use FileExists where
// the difference matters. The loop ends when a read succeeds with 0 bytes, the end of the file, or
// when a read fails.
std::vector<BYTE> ReadWholeFile(const std::string& path) {
  Orvane::UniqueHandle file(CreateFileW(vxcli::FromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::vector<BYTE> bytes;
  if (!file.Valid()) return bytes;
  BYTE buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.insert(bytes.end(), buffer, buffer + read);
  return bytes;
}

// Replaces a file that exists already. A failed ASSERT leaves just this function, so the calling
// test goes on. The size is cast to 32 bits for the call; the last check would show a larger one
// as a mismatch.
void WriteWholeFile(const std::string& path, const std::vector<BYTE>& bytes) {
  Orvane::UniqueHandle file(CreateFileW(vxcli::FromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file.Valid()) << path;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  ASSERT_EQ(written, bytes.size());
}

// True for a folder as well, since folders have attributes too.
bool FileExists(const std::string& path) {
  return GetFileAttributesW(vxcli::FromUtf8(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(vxcli::FromUtf8(folder + "/*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already filled in the first entry, so it is handled before the next one is
  // fetched. A folder that cannot be searched gives an empty list, as an empty folder does.
  do {
    std::string name = vxcli::ToUtf8(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return names;
}

std::string NewBucket(const std::string& stem) {
  static std::atomic<int> counter{0};
  std::string bucket = stem + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
  vxfleet::FleetSettings settings = Gateway();
  // The bucket is replaced after the settings were resolved, so the name is not checked there:
  // `stem` itself has to suit a bucket name, in lower case for example.
  settings.bucket = bucket;
  vxs3::CS3Client client(settings);
  vxs3::S3Response response;
  // PUT on the bucket itself (an empty key) creates it.
  EXPECT_EQ(client.PutBytes("", "", "application/octet-stream", false, &response), S_OK);
  EXPECT_TRUE(response.Ok()) << response.Describe();
  return bucket;
}

}  // namespace fleettest
