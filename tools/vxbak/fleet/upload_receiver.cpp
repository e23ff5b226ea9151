#include "upload_receiver.h"

#include "digest.h"

namespace vxfleet {

HRESULT STDMETHODCALLTYPE CUploadReceiver::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
  *object = static_cast<IUnknown*>(this);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CUploadReceiver::ReceiveArchive(LPCWSTR archivePath, DWORD, const HandOverInfo* info) {
  if (archivePath == nullptr || info == nullptr) return E_POINTER;
  try {
    Md5Bytes md5{};
    for (size_t i = 0; i < md5.size(); ++i) md5[i] = info->md5[i];
    archiveName_ = vxcli::ArchiveName(md5.data(), info->crc32);
    error_.clear();
    return StoreArchive(client_, archivePath, archiveName_, repair_, &outcome_, &archiveSize_, &error_);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace vxfleet
