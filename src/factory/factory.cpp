#include "vxbak/vxbak.h"

VXBAK_API HRESULT STDAPICALLTYPE QVBakCreateObject(REFIID riid, void** ppv, DWORD reserved) {
  (void)riid;
  (void)reserved;
  if (ppv == nullptr) return E_POINTER;
  return E_NOTIMPL;
}
