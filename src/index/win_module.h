// WinMod::CWinModule: a dynamic module loaded at run time, freed when the
// object goes. One thread at a time.
#pragma once

#include "platform/win32.h"

namespace WinMod {

class CWinModule {
 public:
  CWinModule() = default;
  // Frees the module if one is loaded.
  virtual ~CWinModule();
  // Frees the module if one is loaded and forgets its handle.
  virtual void Free();

  CWinModule(const CWinModule&) = delete;
  CWinModule& operator=(const CWinModule&) = delete;

  // Loads the module at the full path `path` (LoadLibraryW). S_OK: any
  // module held before is freed (Free) and the new one kept. Otherwise the
  // thread's last error as an HRESULT (E_FAIL without one), nothing changed.
  HRESULT Load(const WCHAR* path);

  bool IsLoaded() const { return module_ != nullptr; }
  HMODULE Handle() const { return module_; }

 protected:
  HMODULE module_ = nullptr;
};

}  // namespace WinMod
