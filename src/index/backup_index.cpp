#include "index/backup_index.h"

#include <initializer_list>

#include "log/debug_log.h"
#include "path/path.h"
#include "quarantine/quarantine_folder.h"

namespace Orvane {

namespace {

constexpr DWORD kMd5Bytes = 16;

// One operation's use of a prepared statement: its own reference, and a
// reset when the use ends (on every path), so that the next use starts
// clean and no finished read keeps a snapshot of the database.
class StatementUse {
 public:
  explicit StatementUse(ComPtr<IDbStatement> statement) : statement_(std::move(statement)) {}
  ~StatementUse() {
    if (statement_) statement_->Reset();
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  IDbStatement* operator->() const { return statement_.Get(); }
  IDbStatement* Get() const { return statement_.Get(); }

 private:
  ComPtr<IDbStatement> statement_;
};

HRESULT BindTime(IDbStatement* statement, INT index, const FILETIME& time) {
  return statement->BindInt64(index, time.dwLowDateTime, time.dwHighDateTime);
}

HRESULT BindId(IDbStatement* statement, INT index, const BackupId& id) {
  auto value = static_cast<ULONGLONG>(id.id);
  return statement->BindInt64(index, static_cast<DWORD>(value), static_cast<DWORD>(value >> 32));
}

// The first failure among one statement's bindings (made in order), S_OK when
// all held: a statement run with a parameter missing would act on other rows.
HRESULT FirstFailure(std::initializer_list<HRESULT> bindings) {
  for (HRESULT result : bindings) {
    if (FAILED(result)) return result;
  }
  return S_OK;
}

FILETIME ReadTime(IDbResultSet* row, const WCHAR* column) {
  auto value = static_cast<ULONGLONG>(row->GetInt64(column, 0, 0));
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// The summary's fields that a row stores.
void ReadSummary(IDbResultSet* row, BackupSummary& summary) {
  row->GetBlob(TEXT("md5"), summary.md5, kMd5Bytes);
  // Stored as a signed 32-bit value: 2^31 and above come back negative.
  summary.crc32 = static_cast<DWORD>(row->GetInt(TEXT("crc"), 0));
  summary.backup_time = ReadTime(row, TEXT("baktime"));
  summary.level = row->GetInt(TEXT("level"), 0);
  CopyBoundedText(summary.trojan_name, row->GetText(TEXT("info"), TEXT("")));
}

WString ReadText(IDbResultSet* row, const WCHAR* column) {
  const WCHAR* text = row->GetText(column, TEXT(""));
  return WString(text != nullptr ? text : TEXT(""));
}

}  // namespace

HRESULT CBackupIndex::EnsureOpen() {
  ScopedLock hold(lock_);
  // A database file removed while open (with its folder, say) would go on
  // taking rows on Linux, where an open file can be unlinked, and lose them
  // all when closed: the file that is there now is opened instead. While the
  // open file still stands at its path (one look, by the database module),
  // the folder and the file need not be found by name again.
  BOOL moved = FALSE;
  if (cache_.connection && cache_.fileCheck && SUCCEEDED(cache_.fileCheck->FileHasMoved(&moved)) && !moved) {
    return S_OK;
  }
  WString path;
  HRESULT result = FindOrCreateQuarantineFolder(path);
  if (FAILED(result)) return result;
  AppendComponent(path, TEXT("bakdb.db"));
  if (cache_.connection && (moved || !PathExists(path))) cache_.CloseConnection();
  bool wasOpen = static_cast<bool>(cache_.connection);
  result = cache_.OpenDatabase(path.c_str());
  // The handler's own index operations find the connection open; one that
  // opens it anew (the file replaced meanwhile) does not run it again.
  if (SUCCEEDED(result) && !wasOpen && openedHandler_ && !inOpenedHandler_) {
    inOpenedHandler_ = true;
    openedHandler_();
    inOpenedHandler_ = false;
  }
  return result;
}

HRESULT CBackupIndex::Begin() {
  ScopedLock hold(lock_);
  HRESULT result = EnsureOpen();
  if (FAILED(result)) return result;
  return cache_.SetAsideIfDamaged(cache_.connection->Execute(TEXT("begin immediate;"), 0));
}

HRESULT CBackupIndex::Commit() {
  ScopedLock hold(lock_);
  if (!cache_.connection) return VXDB_E_CLOSED;
  HRESULT result = cache_.connection->Execute(TEXT("commit;"), 0);
  if (FAILED(result)) Rollback();
  return cache_.SetAsideIfDamaged(result);
}

void CBackupIndex::Rollback() {
  ScopedLock hold(lock_);
  if (cache_.connection) cache_.connection->Execute(TEXT("rollback;"), 0);
}

HRESULT CBackupIndex::UseStatement(ComPtr<IDbStatement>& field, const WCHAR* sql, ComPtr<IDbStatement>& use) {
  if (!field) {
    HRESULT result = cache_.PrepareStatement(sql, field);  // logs its failure
    if (FAILED(result)) return result;
  }
  use = ComPtr<IDbStatement>::Share(field.Get());
  use->Reset();
  return S_OK;
}

HRESULT CBackupIndex::OpenAndUse(ComPtr<IDbStatement>& field, const WCHAR* sql, ComPtr<IDbStatement>& use) {
  HRESULT result = EnsureOpen();
  if (FAILED(result)) return result;
  return UseStatement(field, sql, use);
}

HRESULT CBackupIndex::ReplaceRow(const BackupSummary& summary, const WCHAR* path) {
  ScopedLock hold(lock_);
  return cache_.SetAsideIfDamaged(ReplaceRowUnguarded(summary, path));
}

HRESULT CBackupIndex::ReplaceRowUnguarded(const BackupSummary& summary, const WCHAR* path) {
  if (path == nullptr) return E_INVALIDARG;
  ComPtr<IDbStatement> prepared;
  HRESULT result = OpenAndUse(cache_.replaceStatement, kReplaceRowSql, prepared);
  if (FAILED(result)) return result;
  StatementUse statement(std::move(prepared));

  WCHAR threatName[64];  // terminated whatever the caller's field holds
  CopyBoundedText(threatName, summary.trojan_name);
  result = FirstFailure({statement->BindText(1, path), statement->BindBlob(2, summary.md5, kMd5Bytes),
                         statement->BindInt(3, static_cast<INT>(summary.crc32)),
                         BindTime(statement.Get(), 4, summary.backup_time), statement->BindInt(5, summary.level),
                         statement->BindText(6, threatName)});
  if (SUCCEEDED(result)) result = statement->Execute(0);
  if (FAILED(result)) {
    const WCHAR* message = cache_.connection ? cache_.connection->LastErrorMessage() : TEXT("");
    LogMessage(kLogError, TEXT("!!! [qvbak] update faied:%s\r\n"), message);
    return result;
  }
  // Taken now: the connection's own last insert also counts rows that a failed
  // command rolled back, and rows that the database module writes itself.
  lastReplacedId_ = cache_.connection->LastInsertRowId();
  return S_OK;
}

LONGLONG CBackupIndex::LastInsertedId() {
  ScopedLock hold(lock_);
  HRESULT result = EnsureOpen();
  if (FAILED(result)) return static_cast<LONGLONG>(result);  // keeps the sign
  return lastReplacedId_;
}

HRESULT CBackupIndex::ListRows(std::list<BackupIndexEntry>& rows, INT limit) {
  ScopedLock hold(lock_);
  return cache_.SetAsideIfDamaged(ListRowsUnguarded(rows, limit));
}

HRESULT CBackupIndex::ListRowsUnguarded(std::list<BackupIndexEntry>& rows, INT limit) {
  HRESULT result = EnsureOpen();
  if (FAILED(result)) return result;
  rows.clear();
  ComPtr<IDbStatement> prepared;
  result = UseStatement(cache_.listStatement, kListRowsSql, prepared);
  if (FAILED(result)) return result;
  StatementUse statement(std::move(prepared));

  result = statement->BindInt(1, limit);
  if (FAILED(result)) return result;
  ComPtr<IDbResultSet> row;
  result = statement->Query(row.Put());
  if (FAILED(result)) return result;
  while (!row->IsEnd()) {
    BackupIndexEntry entry;
    InitBackupId(entry.id);
    entry.id.id = row->GetInt64(TEXT("id"), 0, 0);
    InitBackupSummary(entry.summary);
    ReadSummary(row.Get(), entry.summary);
    entry.path = ReadText(row.Get(), TEXT("path"));
    rows.push_back(std::move(entry));
    // A step that fails part-way (a damaged page, an I/O error) must not pass
    // for the end of the table.
    result = row->MoveNext();
    if (FAILED(result)) {
      rows.clear();
      return result;
    }
  }
  return S_OK;
}

HRESULT CBackupIndex::GetRow(const BackupId& id, BackupSummary& summary, WString& path) {
  ScopedLock hold(lock_);
  return cache_.SetAsideIfDamaged(GetRowUnguarded(id, summary, path));
}

HRESULT CBackupIndex::GetRowUnguarded(const BackupId& id, BackupSummary& summary, WString& path) {
  ComPtr<IDbStatement> prepared;
  HRESULT result = OpenAndUse(cache_.rowByIdStatement, kRowByIdSql, prepared);
  if (FAILED(result)) return result;
  StatementUse statement(std::move(prepared));

  result = BindId(statement.Get(), 1, id);
  if (FAILED(result)) return result;
  ComPtr<IDbResultSet> row;
  result = statement->Query(row.Put());
  if (FAILED(result)) return result;
  if (row->IsEnd()) return E_FAIL;
  path = ReadText(row.Get(), TEXT("path"));
  ReadSummary(row.Get(), summary);
  return S_OK;
}

HRESULT CBackupIndex::ListArchiveKeys(std::vector<ArchiveKey>& keys) {
  ScopedLock hold(lock_);
  keys.clear();
  HRESULT result = cache_.SetAsideIfDamaged(ListArchiveKeysUnguarded(keys));
  if (FAILED(result)) keys.clear();
  return result;
}

HRESULT CBackupIndex::ListArchiveKeysUnguarded(std::vector<ArchiveKey>& keys) {
  HRESULT result = EnsureOpen();
  if (FAILED(result)) return result;
  // Used once per opening: prepared for the occasion, not kept.
  ComPtr<IDbStatement> prepared;
  result = cache_.PrepareStatement(kArchiveKeysSql, prepared);
  if (FAILED(result)) return result;
  StatementUse statement(std::move(prepared));
  ComPtr<IDbResultSet> row;
  result = statement->Query(row.Put());
  if (FAILED(result)) return result;
  while (!row->IsEnd()) {
    ArchiveKey key = {};
    row->GetBlob(TEXT("md5"), key.md5, kMd5Bytes);
    key.crc32 = static_cast<DWORD>(row->GetInt(TEXT("crc"), 0));
    keys.push_back(key);
    result = row->MoveNext();
    if (FAILED(result)) return result;
  }
  return S_OK;
}

HRESULT CBackupIndex::DeleteRow(const BackupId& id) {
  ScopedLock hold(lock_);
  return cache_.SetAsideIfDamaged(DeleteRowUnguarded(id));
}

HRESULT CBackupIndex::DeleteRowUnguarded(const BackupId& id) {
  ComPtr<IDbStatement> prepared;
  HRESULT result = OpenAndUse(cache_.deleteStatement, kDeleteRowSql, prepared);
  if (FAILED(result)) return result;
  StatementUse statement(std::move(prepared));

  result = BindId(statement.Get(), 1, id);
  if (FAILED(result)) return result;
  return statement->Execute(0);
}

INT CBackupIndex::CountArchiveRows(const BYTE* md5, DWORD crc) {
  ScopedLock hold(lock_);
  return cache_.SetAsideIfDamaged(CountArchiveRowsUnguarded(md5, crc));
}

INT CBackupIndex::CountArchiveRowsUnguarded(const BYTE* md5, DWORD crc) {
  if (md5 == nullptr) return E_POINTER;
  ComPtr<IDbStatement> statement;
  HRESULT result = OpenAndUse(cache_.countStatement, kCountArchiveRowsSql, statement);
  if (FAILED(result)) return result;
  result = FirstFailure({statement->BindBlob(1, md5, kMd5Bytes), statement->BindInt(2, static_cast<INT>(crc))});
  if (FAILED(result)) return result;
  // QueryInt ends its own run (the bindings stay until the next reset).
  return statement->QueryInt();
}

}  // namespace Orvane
