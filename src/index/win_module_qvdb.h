// Orvane::CWinModule_qvdb: the loader of the database module vxdb.dll, which
// lies beside the host program's executable, and the module's factory.
#pragma once

#include "index/win_module.h"
#include "vxdb/vxdb.h"

namespace Orvane {

class CWinModule_qvdb : public WinMod::CWinModule {
 public:
  // Also forgets the cached entry point.
  void Free() override;

  // Loads "vxdb.dll" from the folder of the host process's executable (not
  // of this module). As Load.
  HRESULT LoadFromHostFolder();

  // A new connection object from the loaded module's QVDbCreateObject
  // (looked up once and cached). S_OK with one reference for the caller in
  // *connection; E_POINTER when the module is not loaded or lacks the entry
  // point; otherwise the entry point's failure, with *connection null.
  HRESULT CreateConnection(IDbConnection** connection);

 private:
  PFN_QVDbCreateObject createObject_ = nullptr;
};

}  // namespace Orvane
