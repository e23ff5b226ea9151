// The host's side of HandOverArchive: a receiver that lives on the caller's
// stack (the module takes no references on it), so its counts are constant,
// and that turns an exception inside Receive into a result, since it is
// called from inside the module.
#pragma once

#include <new>

#include "vxbak/vxbak.h"

namespace vxcli {

class CStackReceiver : public IQVArchiveReceiver {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) final {
    if (object == nullptr) return E_POINTER;
    *object = IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(this) : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() final { return 1; }
  ULONG STDMETHODCALLTYPE Release() final { return 1; }
  HRESULT STDMETHODCALLTYPE ReceiverReserved4() final { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReceiverReserved5() final { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE ReceiveArchive(LPCWSTR archivePath, DWORD, const HandOverInfo* info) final {
    if (archivePath == nullptr) return E_POINTER;
    try {
      return Receive(archivePath, info);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }

 protected:
  CStackReceiver() = default;
  ~CStackReceiver() = default;
  // The archive is the module's only while this call lasts.
  virtual HRESULT Receive(LPCWSTR archivePath, const HandOverInfo* info) = 0;
};

}  // namespace vxcli
