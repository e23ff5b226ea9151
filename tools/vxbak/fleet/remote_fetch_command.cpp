// vxbak remote fetch: downloads one archive beside its final place under a
// temporary name, checks it, and only then renames it into place. Whatever
// fails, the temporary file is deleted and nothing is kept; a stop request
// (Ctrl-C, SIGTERM) ends the download and is cleaned up the same way.
#include "common/hresult.h"
#include "common/unique_handle.h"
#include "console.h"
#include "digest.h"
#include "fetched_archive.h"
#include "fleet_commands.h"
#include "manifest.h"
#include "messages.h"
#include "os/interrupt.h"
#include "platform/native.h"
#include "s3_client.h"
#include "text.h"

namespace vxfleet {

namespace {

// Deletes the named file when it goes out of scope, unless Keep() was called.
class CTemporaryFileName {
 public:
  explicit CTemporaryFileName(WString path) : path_(std::move(path)) {}
  ~CTemporaryFileName() {
    if (!kept_) DeleteFileW(path_.c_str());
  }
  CTemporaryFileName(const CTemporaryFileName&) = delete;
  CTemporaryFileName& operator=(const CTemporaryFileName&) = delete;

  const WString& Path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  WString path_;
  bool kept_ = false;
};

int Failed(const std::string& text) {
  vxcli::ReportError(text);
  return vxcli::kExitFailed;
}

int Interrupted() { return Failed("remote fetch: interrupted; nothing was kept"); }

// Joins with the separator the folder was given with, so that the path shown
// reads as the person wrote the folder.
WString JoinPath(const WString& folder, const std::string& name) {
  WString path = folder;
  WCHAR separator = folder.find(u'\\') == WString::npos && folder.find(u'/') != WString::npos ? u'/' : u'\\';
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') path += separator;
  return path + vxcli::FromUtf8(name);
}

}  // namespace

int RunRemoteFetch(const RemoteFetchOptions& options, const vxcli::Context& context) {
  FleetSettings settings;
  std::string problem;
  if (!ResolveFleetSettings(options.flags, false, &settings, &problem)) return vxcli::ReportUsageError(problem);
  Md5Bytes md5{};
  DWORD crc32 = 0;
  if (!ParseArchiveName(options.archiveName, &md5, &crc32))
    return vxcli::ReportUsageError(options.archiveName + " is not an archive name (40 hexadecimal digits and .zqb)");
  const std::string name = vxcli::ArchiveName(md5.data(), crc32);  // the bucket's lower-case form
  const WString folder = vxcli::FromUtf8(options.folder);
  DWORD attributes = GetFileAttributesW(folder.c_str());
  if (options.folder.empty() || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return vxcli::ReportUsageError("--to " + options.folder + ": no such folder");
  const WString target = JoinPath(folder, name);
  if (!options.overwrite && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES)
    return Failed(vxcli::ToUtf8(target) + " exists (--overwrite replaces it)");
  if (FAILED(vxs3::InitializeS3())) return Failed("libcurl cannot start");

  // A stop request ends the transfer; the program stops once the temporary
  // file is gone. Declared before the temporary name, so that the name is
  // deleted before a closing console is told that all is clean.
  vxcli::CancelOnInterruptScope stopTransfer(vxs3::CancelS3Requests);
  const std::string partName =
      "." + name + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + ".part";
  CTemporaryFileName part(JoinPath(folder, partName));
  {
    // CREATE_NEW: never reuses, or writes through, something already at the name.
    Orvane::UniqueHandle file(CreateFileW(part.Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
      HRESULT failure = Orvane::HResultFromLastError();
      part.Keep();  // not ours
      vxcli::ReportCause(options.folder,
                         "cannot create the download in it: " + vxcli::Explain(vxcli::Operation::Path, failure),
                         failure);
      return vxcli::kExitFailed;
    }
    // A sample of malware is for its owner's eyes only, as in the quarantine.
    DWORD restricted = vxplat::RestrictToOwner(part.Path().c_str());
    if (restricted != 0) {
      vxcli::ReportCause(options.folder, "cannot make the download private", HRESULT_FROM_WIN32(restricted));
      return vxcli::kExitFailed;
    }
    vxs3::CS3Client client(settings);
    vxs3::S3Response response;
    HRESULT result = client.GetToFile(ArchiveKey(name), file.Get(), vxs3::kMaxArchiveBytes, &response);
    if (vxs3::S3RequestsCancelled()) return Interrupted();
    if (SUCCEEDED(result) && response.status == 404)
      return Failed("the bucket has no archive " + name + " (" + response.Describe() + ")");
    if (FAILED(result) || !response.Ok()) return Failed("GET " + ArchiveKey(name) + ": " + response.Describe());
    // Closing may report a write that did not land.
    if (!FlushFileBuffers(file.Get()) || !CloseHandle(file.Release())) {
      vxcli::ReportCause(vxcli::ToUtf8(part.Path()), "the download could not be written",
                         Orvane::HResultFromLastError());
      return vxcli::kExitFailed;
    }
  }
  if (FAILED(CheckFetchedArchive(context.Module(), part.Path(), options.archivePassword, md5, crc32, &problem)))
    return Failed("refused " + name + ": " + problem + "; nothing was kept");
  if (vxs3::S3RequestsCancelled()) return Interrupted();
  if (!MoveFileExW(part.Path().c_str(), target.c_str(), options.overwrite ? MOVEFILE_REPLACE_EXISTING : 0)) {
    vxcli::ReportCause(options.folder, "cannot put " + name + " into it", Orvane::HResultFromLastError());
    return vxcli::kExitFailed;
  }
  part.Keep();
  // The archive is in place; a line that cannot be written changes nothing of that.
  vxcli::Out(vxcli::ToUtf8(target) + "\n");
  return vxcli::kExitOk;
}

}  // namespace vxfleet
