// How engine result codes become the module's HRESULTs.
#pragma once

#include "vxbak/wintypes.h"

namespace Orvane {

// S_OK for SQLITE_OK, SQLITE_ROW and SQLITE_DONE; the matching failure code
// of vxdb/vxdb.h otherwise (extended codes are folded to their primary code).
HRESULT HResultFromSqlite(int resultCode);

}  // namespace Orvane
