#include "index/dbcon_backup_cache.h"

#include <initializer_list>
#include <string>

#include "common/settings.h"
#include "index/database_file.h"
#include "log/debug_log.h"
#include "path/path.h"

namespace Orvane {

// The schema statement is run on every opening. Stored files written by
// other versions rely on this exact text: "blog" is not a type the engine
// knows, so the md5 column takes whatever it is given (always 16 bytes).
// clang-format off
const WCHAR kBakcacheSchema[] = TEXT(
    "create table if not exists bakcache(  id           integer primary key,  path         varchar not null,  md5          blog    not null,  crc          integer not null,  baktime      integer not null,  level        integer not null,  info         varchar not null,  unique(path, md5, crc));");
// clang-format on
// Counting an archive's rows would scan the table without this index;
// readers that do not know it ignore it.
const WCHAR kBakcacheArchiveIndex[] = TEXT("create index if not exists bakcache_md5_crc on bakcache(md5, crc);");
// An id names one backup for the life of the quarantine: the engine alone
// would give a new row the largest id in use plus one, so that the id of the
// last backup removed came back. bakcache_ids holds, in its one row, a
// high-water mark: at least the largest id of every row removed so far. A
// new row takes the next id above both it and the rows there. Only removing
// the row with the largest id can lower the largest id in use, so only then
// does a trigger (which every writer's deletions fire) raise the mark: adding
// a row writes nothing more than the row.
const WCHAR kIdsTable[] = TEXT("create table if not exists bakcache_ids(high integer not null);");
const WCHAR kIdsSeed[] = TEXT(
    "insert into bakcache_ids(high) select coalesce(max(rowid), 0) from bakcache"
    " where not exists (select 1 from bakcache_ids);");
const WCHAR kIdsTrigger[] = TEXT(
    "create trigger if not exists bakcache_ids_high after delete on bakcache"
    " when old.rowid > coalesce((select max(rowid) from bakcache), 0)"
    " begin update bakcache_ids set high = old.rowid where high < old.rowid; end;");
// 2 when the table (with its row) and the trigger are in place.
const WCHAR kIdsInPlace[] = TEXT(
    "select (select count(*) from sqlite_master where type = 'table' and name = 'bakcache_ids')"
    " + (select count(*) from sqlite_master where type = 'trigger' and name = 'bakcache_ids_high');");
const WCHAR kIdsRowCount[] = TEXT("select count(*) from bakcache_ids;");
const WCHAR kReplaceRowSql[] = TEXT(
    "replace into bakcache(rowid, path, md5, crc, baktime, level, info) values("
    "(select max(high, coalesce((select max(rowid) from bakcache), 0)) + 1 from bakcache_ids),"
    " ?, ?, ?, ?, ?, ?);");
const WCHAR kDeleteRowSql[] = TEXT("delete from bakcache where id = ?;");
const WCHAR kListRowsSql[] = TEXT("select * from bakcache limit ?;");
const WCHAR kRowByIdSql[] = TEXT("select * from bakcache where id = ?;");
const WCHAR kArchiveKeysSql[] = TEXT("select md5, crc from bakcache;");
const WCHAR kCountArchiveRowsSql[] = TEXT("select count(*) from bakcache where md5 = ? and crc = ?");

namespace {

// Only these say for certain that the file holds no usable database; every
// other failure may pass (busy, locked, I/O, permission) or is the caller's
// (wrong tag), and the file must survive it.
bool FileIsDamaged(HRESULT result) { return result == VXDB_E_NOT_A_DATABASE || result == VXDB_E_CORRUPT; }

// The first column of `sql`'s first row, or its negative failure.
INT QueryNumber(IDbConnection* database, const WCHAR* sql) {
  ComPtr<IDbStatement> statement;
  HRESULT result = database->Prepare(sql, statement.Put());
  if (FAILED(result)) return result;
  return statement->QueryInt();
}

// Puts the id high-water mark in place unless it is: a new index starts it
// at 0, an index written by an earlier version at its largest id. One write
// transaction, so that two openings at once set it up once.
HRESULT EnsureIdHighWaterMark(IDbConnection* database) {
  INT inPlace = QueryNumber(database, kIdsInPlace);
  if (inPlace < 0) return inPlace;
  if (inPlace == 2) {
    INT rows = QueryNumber(database, kIdsRowCount);
    if (rows < 0) return rows;
    if (rows == 1) return S_OK;
  }
  HRESULT result = database->Execute(TEXT("begin immediate;"), 0);
  if (FAILED(result)) return result;
  for (const WCHAR* sql : {kIdsTable, kIdsSeed, kIdsTrigger, TEXT("commit;")}) {
    result = database->Execute(sql, 0);
    if (FAILED(result)) {
      database->Execute(TEXT("rollback;"), 0);
      return result;
    }
  }
  return S_OK;
}

HRESULT OpenFile(IDbConnection* database, const WString& path, const std::string& tag) {
  HRESULT result = PrepareDatabaseFile(path);
  if (FAILED(result)) return result;
  return database->Open(path.c_str(), tag.c_str(), static_cast<DWORD>(tag.size() + 1));
}

// Opens the file; a damaged one is set aside and a new one opened instead.
HRESULT OpenOrReplaceDamaged(IDbConnection* database, const WString& path, const std::string& tag) {
  HRESULT result = OpenFile(database, path, tag);
  if (!FileIsDamaged(result)) return result;
  HRESULT asideResult = SetDamagedDatabaseAside(path);
  if (FAILED(asideResult)) return result;  // what is wrong is the file, not the rename
  return OpenFile(database, path, tag);
}

}  // namespace

HRESULT CDBConBackupCache::OpenDatabase(const WCHAR* databasePath) {
  if (databasePath == nullptr || databasePath[0] == 0) return E_INVALIDARG;
  if (connection) return S_OK;
  if (DatabaseFileIsALink(databasePath)) {
    LogMessage(kLogCrit, TEXT("!!! [qvbak] the index file is a link; it is not opened\r\n"));
    return E_ACCESSDENIED;
  }
  if (!module.IsLoaded()) {
    HRESULT loaded = module.LoadFromHostFolder();
    if (FAILED(loaded)) return loaded;
  }
  ComPtr<IDbConnection> database;
  HRESULT result = module.CreateConnection(database.Put());
  if (FAILED(result)) return result;

  WString path(databasePath);
  std::string tag = ConnectionTag();
  result = OpenOrReplaceDamaged(database.Get(), path, tag);
  if (FAILED(result)) return result;

  result = InitTables(database.Get());
  if (FAILED(result) && FileIsDamaged(result)) {
    // The header was sound but the schema is not: set this file aside too.
    database->Close();
    HRESULT asideResult = SetDamagedDatabaseAside(path);
    if (SUCCEEDED(asideResult)) {
      HRESULT reopened = OpenFile(database.Get(), path, tag);
      if (FAILED(reopened)) return reopened;
      result = InitTables(database.Get());
    }
  }
  if (FAILED(result)) {
    LogMessage(kLogCrit, TEXT("!!! [qvbak] InitTables faied:%s\r\n"), database->LastErrorMessage());
    return result;
  }

  database->SetBusyTimeout(kBusyTimeoutMs);
  connection = std::move(database);
  if (FAILED(connection->QueryInterface(IID_IDbFileCheck, reinterpret_cast<void**>(fileCheck.Put())))) {
    fileCheck.Reset();
  }
  openedPath_.swap(path);
  return S_OK;
}

HRESULT CDBConBackupCache::PrepareStatement(const WCHAR* sql, ComPtr<IDbStatement>& statement) {
  if (sql == nullptr || !connection) return E_POINTER;
  HRESULT result = connection->Prepare(sql, statement.Put());
  if (FAILED(result)) {
    LogMessage(kLogError, TEXT("!!! [qvbak] PrepareStatement faied:%s\r\n"), connection->LastErrorMessage());
    return result;
  }
  return S_OK;
}

void CDBConBackupCache::CloseConnection() {
  fileCheck.Reset();
  // Closing finalises every statement, also those someone still holds, so
  // that the file is free to be renamed.
  if (connection) connection->Close();
  countStatement.Reset();
  rowByIdStatement.Reset();
  listStatement.Reset();
  deleteStatement.Reset();
  replaceStatement.Reset();
  connection.Reset();
}

HRESULT CDBConBackupCache::SetAsideIfDamaged(HRESULT result) {
  if (!connection || !FileIsDamaged(result)) return result;
  CloseConnection();
  // When the rename fails the next opening meets the damage and tries again.
  SetDamagedDatabaseAside(openedPath_);
  return result;
}

HRESULT CDBConBackupCache::InitTables(IDbConnection* database) {
  HRESULT result = database->Execute(kBakcacheSchema, 0);
  if (FAILED(result)) return result;
  result = database->Execute(kBakcacheArchiveIndex, 0);
  if (FAILED(result)) return result;
  return EnsureIdHighWaterMark(database);
}

}  // namespace Orvane
