/*
 * Maps engine result codes, successes and failures alike, to HRESULTs through one switch.
 */
#include "vxdb/sqlite_error.h"

#include <sqlite3.h>

#include "platform/win32.h"
#include "vxdb/vxdb.h"

namespace Orvane {

HRESULT HResultFromSqlite(int resultCode) {
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF = 5, which is
  // SQLITE_BUSY.
  switch (resultCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return S_OK;
    case SQLITE_NOTADB:
      return VXDB_E_NOT_A_DATABASE;
    case SQLITE_CORRUPT:
      return VXDB_E_CORRUPT;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return VXDB_E_BUSY;
    case SQLITE_NOMEM:
      return E_OUTOFMEMORY;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return E_ACCESSDENIED;
    case SQLITE_CANTOPEN:
      return VXDB_E_CANT_OPEN;
    case SQLITE_IOERR:
      return VXDB_E_IO;
    case SQLITE_FULL:
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case SQLITE_CONSTRAINT:
      return VXDB_E_CONSTRAINT;
    case SQLITE_RANGE:
      return E_INVALIDARG;
    case SQLITE_MISUSE:
      return E_UNEXPECTED;
    // SQLITE_ERROR, for example from a syntax error, lands here with the codes not listed above.
    default:
      return VXDB_E_SQL;
  }
}

}  // namespace Orvane
