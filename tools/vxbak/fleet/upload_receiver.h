// The receiver that the push hands to IQVFileBackup::HandOverArchive: it
// stores the archive it is handed in the bucket (StoreArchive) and keeps the
// outcome for the caller. Lives on the caller's stack for one hand-over; the
// module neither adds nor releases references on it.
#pragma once

#include <string>

#include "archive_receiver.h"
#include "archive_upload.h"
#include "vxbak/vxbak.h"

namespace vxfleet {

class CUploadReceiver final : public vxcli::CStackReceiver {
 public:
  // repair: replace a damaged object under the archive's key (StoreArchive).
  CUploadReceiver(vxs3::CS3Client& client, bool repair) : client_(client), repair_(repair) {}

  // After a successful hand-over:
  const std::string& ArchiveName() const { return archiveName_; }
  StoreOutcome Outcome() const { return outcome_; }
  ULONGLONG ArchiveSize() const { return archiveSize_; }
  // After a failed one: what went wrong.
  const std::string& Error() const { return error_; }

 private:
  // Names the object by info's digests and stores the file at archivePath.
  HRESULT Receive(LPCWSTR archivePath, const HandOverInfo* info) override;

  vxs3::CS3Client& client_;
  bool repair_;
  std::string archiveName_;
  StoreOutcome outcome_ = StoreOutcome::Stored;
  ULONGLONG archiveSize_ = 0;
  std::string error_;
};

}  // namespace vxfleet
