// Orvane::CDBConBackupCache: the index's connection holder. It loads the
// database module, opens one connection to the index file (setting aside a
// file that holds no sound database), sets up the table, and keeps the five
// prepared statements of the index.
//
// It has no lock of its own: the index access object (CBackupIndex) calls it
// only while holding its lock. The fields are that object's to drive.
#pragma once

#include "common/com_ptr.h"
#include "index/win_module_qvdb.h"
#include "platform/win32.h"
#include "vxdb/vxdb.h"

namespace Orvane {

class CDBConBackupCache {
 public:
  // How long an operation waits for a database that another connection holds
  // busy before it fails.
  static constexpr DWORD kBusyTimeoutMs = 3000;

  CDBConBackupCache() = default;
  // Releases the count, row-by-id, list, delete and replace statements, then
  // the connection, and only then frees the database module (the reverse of
  // the field order below).
  virtual ~CDBConBackupCache() = default;

  CDBConBackupCache(const CDBConBackupCache&) = delete;
  CDBConBackupCache& operator=(const CDBConBackupCache&) = delete;

  // Opens the database at the full path `databasePath` under the connection
  // tag setting, unless a connection is open already (S_OK at once).
  // Loads vxdb.dll beside the host program first if it is not loaded; the
  // module stays loaded after a failure. A file that the engine reports as no
  // database or as corrupt is renamed aside and a new one created; any other
  // failure (busy, locked, no permission, wrong tag, I/O) is returned with
  // the file left alone. A database file (or companion file) that is a
  // link is refused with E_ACCESSDENIED, logged at level 10, and nothing is
  // created. S_OK with `connection` set; otherwise E_INVALIDARG (no path),
  // E_ACCESSDENIED, the load error, E_POINTER (no entry point), the failure
  // of the factory, of Open or of InitTables, with no connection.
  HRESULT OpenDatabase(const WCHAR* databasePath);

  // Prepares `sql` on the open connection into `statement` (replacing what it
  // held). E_POINTER for no text or no connection; a failure of Prepare is
  // logged at level 20 and returned.
  HRESULT PrepareStatement(const WCHAR* sql, ComPtr<IDbStatement>& statement);

  // Closes the connection's file and releases the statements and then the
  // connection (the module stays), so that the next OpenDatabase opens the
  // file again.
  void CloseConnection();

  // For a failure `result` of an operation on the open connection, made
  // after the operation let go of its statements and results: when the
  // engine reported the file as no database or as corrupt, closes the
  // connection and sets the file aside as a damaged one found at opening is,
  // so that the next opening starts a new index. Returns `result`.
  HRESULT SetAsideIfDamaged(HRESULT result);

  // Sets up the index table, the index on (md5, crc) that lets a count of an
  // archive's rows avoid a scan, and the id high-water mark (a table of one
  // row and the trigger that keeps it; an index without them, written by an
  // earlier version, gets them, starting from its largest id), on
  // `database`. S_OK or the failure.
  static HRESULT InitTables(IDbConnection* database);

  CWinModule_qvdb module;
  ComPtr<IDbConnection> connection;  // none until opened
  ComPtr<IDbStatement> replaceStatement;
  ComPtr<IDbStatement> deleteStatement;
  ComPtr<IDbStatement> listStatement;
  ComPtr<IDbStatement> rowByIdStatement;
  ComPtr<IDbStatement> countStatement;
  // The connection's optional file check; none when the module lacks it.
  ComPtr<IDbFileCheck> fileCheck;

 private:
  WString openedPath_;  // the file of the open connection
};

// The table and its statements.
extern const WCHAR kBakcacheSchema[];
extern const WCHAR kBakcacheArchiveIndex[];
extern const WCHAR kReplaceRowSql[];
extern const WCHAR kDeleteRowSql[];
extern const WCHAR kListRowsSql[];
extern const WCHAR kRowByIdSql[];
extern const WCHAR kCountArchiveRowsSql[];
extern const WCHAR kArchiveKeysSql[];

}  // namespace Orvane
