#include "index/win_module.h"

#include "common/hresult.h"

namespace WinMod {

CWinModule::~CWinModule() { CWinModule::Free(); }

void CWinModule::Free() {
  if (module_ == nullptr) return;
  FreeLibrary(module_);
  module_ = nullptr;
}

HRESULT CWinModule::Load(const WCHAR* path) {
  HMODULE loaded = LoadLibraryW(path);
  if (loaded == nullptr) return Orvane::HResultFromLastError();
  Free();  // virtual: the derived loader forgets what it cached of the old module
  module_ = loaded;
  return S_OK;
}

}  // namespace WinMod
