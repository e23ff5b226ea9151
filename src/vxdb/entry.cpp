// The module's one export: the factory of connection objects.
#include "common/hresult.h"
#include "vxdb/connection.h"
#include "vxdb/vxdb.h"

VXDB_API HRESULT STDAPICALLTYPE QVDbCreateObject(const IID* riid, void** object, DWORD /*flags*/) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid == nullptr) return E_INVALIDARG;
  if (!IsEqualIID(*riid, IID_IDbConnection) && !IsEqualIID(*riid, IID_IUnknown)) return E_NOINTERFACE;
  // The new object already counts one reference, which passes to the caller, so nothing is added
  // here; a request for IUnknown gets the same IDbConnection pointer.
  return Orvane::GuardedCall([&] {
    *object = static_cast<IDbConnection*>(new Orvane::CDbConnection());
    return S_OK;
  });
}
