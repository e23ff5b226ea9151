// The module's one export: QVBakCreateObject.
#include <new>

#include "common/hresult.h"
#include "factory/vcom_object.h"
#include "store/file_backup.h"
#include "vxbak/vxbak.h"

// Archive objects (writer and reader).
#include "factory/pending_objects.h"

namespace Orvane {
namespace {

// Makes a new object with a count of 0 and lets its own QueryInterface store
// the pointer for riid, which raises the count to 1.
template <typename T>
HRESULT CreateObject(REFIID riid, void** ppv) {
  VComObject<T>* object = new (std::nothrow) VComObject<T>();
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(riid, ppv);
  if (FAILED(hr)) {
    object->AddRef();
    object->Release();
  }
  return hr;
}

}  // namespace
}  // namespace Orvane

VXBAK_API HRESULT STDAPICALLTYPE QVBakCreateObject(REFIID riid, void** ppv, DWORD reserved) {
  (void)reserved;  // not read
  if (ppv == nullptr) return E_POINTER;
  return Orvane::GuardedCall([&]() -> HRESULT {
    if (IsEqualIID(riid, IID_IQVZip)) return Orvane::CreateObject<Orvane::CQVZip>(riid, ppv);
    if (IsEqualIID(riid, IID_IQVUnzip)) return Orvane::CreateObject<Orvane::CQVUnzip>(riid, ppv);
    if (IsEqualIID(riid, IID_IQVFileBackup) || IsEqualIID(riid, IID_IQVFileBackupFinder)) {
      return Orvane::CreateObject<Orvane::CQVFileBackup>(riid, ppv);
    }
    return E_NOTIMPL;
  });
}
