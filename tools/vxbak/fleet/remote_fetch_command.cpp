// vxbak remote fetch: downloads one archive beside its final place under a
// temporary name, checks it, and only then renames it into place. Whatever
// fails, the temporary file is deleted and nothing is kept; a stop request
// (Ctrl-C, SIGTERM) ends the download and is cleaned up the same way.
#include <atomic>
#include <iostream>

#include "archive_check.h"
#include "common/hresult.h"
#include "file_handle.h"
#include "fleet_commands.h"
#include "fleet_text.h"
#include "manifest.h"
#include "platform/native.h"
#include "s3_client.h"

namespace vxfleet {

namespace {

std::atomic<bool> g_cleanedUp{false};

// A stop request ends the transfer; the command then deletes its temporary
// file and returns. The handler waits for that (a few seconds at most), since
// a console closing ends the process as soon as the handler returns.
BOOL WINAPI OnStopRequest(DWORD) {
  vxs3::CancelS3Requests();
  for (int waited = 0; waited < 100 && !g_cleanedUp.load(); ++waited) Sleep(100);
  return TRUE;
}

// Registers OnStopRequest for the life of the command and tells it when
// everything was cleaned up.
class CStopHandler {
 public:
  CStopHandler() : added_(SetConsoleCtrlHandler(OnStopRequest, TRUE) != FALSE) {}
  ~CStopHandler() {
    g_cleanedUp = true;
    if (added_) SetConsoleCtrlHandler(OnStopRequest, FALSE);
  }
  CStopHandler(const CStopHandler&) = delete;
  CStopHandler& operator=(const CStopHandler&) = delete;

 private:
  bool added_;
};

int Interrupted() {
  std::cerr << "vxbak remote fetch: interrupted; nothing was kept\n";
  return 1;
}

// Joins with the separator the folder was given with, so that the path shown
// reads as the person wrote the folder.
WString JoinPath(const WString& folder, const std::string& name) {
  WString path = folder;
  WCHAR separator = folder.find(u'\\') == WString::npos && folder.find(u'/') != WString::npos ? u'/' : u'\\';
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += separator;
  return path + Utf8ToWide(name);
}

}  // namespace

int RunRemoteFetch(const RemoteFetchOptions& options, const IFleetModule& module) {
  FleetSettings settings;
  std::string problem;
  if (!ResolveFleetSettings(options.flags, false, &settings, &problem)) {
    std::cerr << "vxbak remote fetch: " << problem << "\n";
    return 2;
  }
  Md5Bytes md5{};
  DWORD crc32 = 0;
  if (!ParseArchiveName(options.archiveName, &md5, &crc32)) {
    std::cerr << "vxbak remote fetch: " << options.archiveName
              << " is not an archive name (40 hexadecimal digits and .zqb)\n";
    return 2;
  }
  const std::string name = ArchiveNameOf(md5, crc32);  // the bucket's lower-case form
  const WString folder = Utf8ToWide(options.folder);
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (options.folder.empty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    std::cerr << "vxbak remote fetch: --to " << options.folder << ": no such folder\n";
    return 2;
  }
  const WString target = JoinPath(folder, name);
  if (!options.overwrite && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
    std::cerr << "vxbak remote fetch: " << WideToUtf8(target) << " exists (--overwrite replaces it)\n";
    return 1;
  }
  if (FAILED(vxs3::InitializeS3())) return std::cerr << "vxbak remote fetch: libcurl cannot start\n", 1;

  // Declared before the temporary name, so that the name is deleted before
  // the handler is told that all is clean.
  CStopHandler stopHandler;
  const std::string partName =
      "." + name + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + ".part";
  CTemporaryFileName part(JoinPath(folder, partName));
  {
    // CREATE_NEW: never reuses, or writes through, something already at the name.
    CFileHandle file(CreateFileW(part.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
      HRESULT failure = Orvane::HResultFromLastError();
      part.Keep();  // not ours
      std::cerr << "vxbak remote fetch: cannot create a file in " << options.folder << " (" << Orvane::HResultHex(failure)
                << ")\n";
      return 1;
    }
    // A sample of malware is for its owner's eyes only, as in the quarantine.
    DWORD restricted = vxplat::RestrictToOwner(part.Path().c_str());
    if (restricted != 0) {
      std::cerr << "vxbak remote fetch: cannot make the download private ("
                << Orvane::HResultHex(HRESULT_FROM_WIN32(restricted)) << ")\n";
      return 1;
    }
    vxs3::CS3Client client(settings);
    vxs3::S3Response response;
    HRESULT result = client.GetToFile(ArchiveKey(name), file.Get(), vxs3::kMaxArchiveBytes, &response);
    if (vxs3::S3RequestsCancelled()) return Interrupted();
    if (SUCCEEDED(result) && response.status == 404) {
      std::cerr << "vxbak remote fetch: the bucket has no archive " << name << " (" << response.Describe() << ")\n";
      return 1;
    }
    if (FAILED(result) || !response.Ok()) {
      std::cerr << "vxbak remote fetch: GET " << ArchiveKey(name) << ": " << response.Describe() << "\n";
      return 1;
    }
    if (!FlushFileBuffers(file.Get()) || !file.Close()) {
      std::cerr << "vxbak remote fetch: the download could not be written (" << Orvane::HResultHex(Orvane::HResultFromLastError()) << ")\n";
      return 1;
    }
  }
  if (FAILED(CheckArchive(module, part.Path(), options.archivePassword, md5, crc32, &problem))) {
    std::cerr << "vxbak remote fetch: refused " << name << ": " << problem << "; nothing was kept\n";
    return 1;
  }
  if (vxs3::S3RequestsCancelled()) return Interrupted();
  if (!MoveFileExW(part.Path().c_str(), target.c_str(), options.overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) {
    std::cerr << "vxbak remote fetch: cannot put " << name << " into " << options.folder << " ("
              << Orvane::HResultHex(Orvane::HResultFromLastError()) << ")\n";
    return 1;
  }
  part.Keep();
  std::cout << WideToUtf8(target) << "\n";
  return 0;
}

}  // namespace vxfleet
