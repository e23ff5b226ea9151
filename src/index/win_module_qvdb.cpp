/*
 * Loads the database module by full path and turns its exported factory into connection objects.
 * The base class's Load calls the virtual Free, so a reload drops the cached factory pointer
 * together with the old module.
 */
#include "index/win_module_qvdb.h"

#include "path/path.h"

namespace Orvane {

void CWinModule_qvdb::Free() {
  createObject_ = nullptr;
  CWinModule::Free();
}

HRESULT CWinModule_qvdb::LoadFromHostFolder() {
  WString path;
  HostProgramPath(path);
  // "C:\App\host.exe" becomes "C:\App\vxdb.dll".
  RemoveLastComponent(path);
  AppendComponent(path, TEXT("vxdb.dll"));
  return Load(path.c_str());
}

HRESULT CWinModule_qvdb::CreateConnection(IDbConnection** connection) {
  *connection = nullptr;
  if (createObject_ == nullptr) {
    if (module_ == nullptr) return E_POINTER;
    FARPROC entry = GetProcAddress(module_, "QVDbCreateObject");
    if (entry == nullptr) return E_POINTER;
    createObject_ = reinterpret_cast<PFN_QVDbCreateObject>(reinterpret_cast<void (*)()>(entry));
  }
  void* object = nullptr;
  HRESULT result = createObject_(&IID_IDbConnection, &object, 1);
  if (FAILED(result)) {
    // A failing factory may still have handed something out.
    if (object != nullptr) static_cast<IUnknown*>(object)->Release();
    return result;
  }
  // Success without an object counts as a failure, so S_OK guarantees a usable pointer.
  if (object == nullptr) return E_POINTER;
  *connection = static_cast<IDbConnection*>(object);
  return result;
}

}  // namespace Orvane
