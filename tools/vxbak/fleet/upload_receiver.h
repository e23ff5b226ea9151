// The receiver that the push hands to IQVFileBackup::HandOverArchive: it
// stores the archive it is handed in the bucket (StoreArchive) and keeps the
// outcome for the caller. Lives on the caller's stack for one hand-over; the
// module neither adds nor releases references on it.
#pragma once

#include <string>

#include "archive_upload.h"
#include "vxbak/vxbak.h"

namespace vxfleet {

class CUploadReceiver final : public IQVArchiveReceiver {
 public:
  // repair: replace a damaged object under the archive's key (StoreArchive).
  CUploadReceiver(vxs3::CS3Client& client, bool repair) : client_(client), repair_(repair) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE ReceiverReserved4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReceiverReserved5() override { return E_NOTIMPL; }
  // Names the object by info's digests and stores the file at archivePath.
  HRESULT STDMETHODCALLTYPE ReceiveArchive(LPCWSTR archivePath, DWORD callerValue, const HandOverInfo* info) override;

  // After a successful hand-over:
  const std::string& ArchiveName() const { return archiveName_; }
  StoreOutcome Outcome() const { return outcome_; }
  ULONGLONG ArchiveSize() const { return archiveSize_; }
  // After a failed one: what went wrong.
  const std::string& Error() const { return error_; }

 private:
  vxs3::CS3Client& client_;
  bool repair_;
  std::string archiveName_;
  StoreOutcome outcome_ = StoreOutcome::Stored;
  ULONGLONG archiveSize_ = 0;
  std::string error_;
};

}  // namespace vxfleet
