#include "upload_receiver.h"

#include "digest.h"

namespace vxfleet {

HRESULT CUploadReceiver::Receive(LPCWSTR archivePath, const HandOverInfo* info) {
  if (info == nullptr) return E_POINTER;
  Md5Bytes md5{};
  for (size_t i = 0; i < md5.size(); ++i) md5[i] = info->md5[i];
  archiveName_ = vxcli::ArchiveName(md5.data(), info->crc32);
  error_.clear();
  return StoreArchive(client_, archivePath, archiveName_, repair_, &outcome_, &archiveSize_, &error_);
}

}  // namespace vxfleet
