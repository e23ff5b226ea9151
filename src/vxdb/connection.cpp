#include "vxdb/connection.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/hresult.h"
#include "platform/native.h"
#include "platform/win32.h"
#include "vxdb/connection_tag.h"
#include "vxdb/sqlite_error.h"
#include "vxdb/statement.h"
#include "vxdb/unique_statement.h"

namespace Orvane {

CDbConnection::~CDbConnection() { CloseDatabase(); }

HRESULT CDbConnection::Open(LPCWSTR path, LPCSTR tag, DWORD tagLength) {
  return GuardedCall([&] {
    // An earlier database is closed before the arguments are checked, so even a rejected call
    // leaves the connection closed.
    CloseDatabase();
    if (path == nullptr || path[0] == 0 || tag == nullptr || tagLength == 0) {
      return RecordFailure(E_INVALIDARG, u"no database path or no connection tag");
    }
    // The length counts the terminating zero; the tag ends at the first zero.
    return OpenFile(path, std::string(tag, strnlen(tag, tagLength)));
  });
}

HRESULT CDbConnection::OpenFile(LPCWSTR path, const std::string& tag) {
  std::string nativePath;
  if (!vxplat::NativePath(path, nativePath)) {
    DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) is S_OK, which would report this failure as success, so an error of 0
    // becomes E_FAIL.
    return RecordFailure(error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error), u"the database path cannot be mapped");
  }
  // Keep the handle even when opening fails: it carries the message and must
  // be closed.
  int resultCode = sqlite3_open_v2(nativePath.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (db_ == nullptr) return RecordFailure(E_OUTOFMEMORY, u"out of memory");
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, static_cast<int>(std::min<DWORD>(busyTimeout_, INT_MAX)));
  // The first statements read the file's header: a file that holds no
  // database fails here. The write-ahead log lets a commit append instead of
  // rewriting a journal; full synchronisation makes a commit survive a crash.
  if (resultCode == SQLITE_OK) resultCode = sqlite3_exec(db_, "pragma journal_mode = wal;", nullptr, nullptr, nullptr);
  if (resultCode == SQLITE_OK) resultCode = sqlite3_exec(db_, "pragma synchronous = full;", nullptr, nullptr, nullptr);
  // db_ is already set, so the check can use this connection like any caller.
  HRESULT result = resultCode == SQLITE_OK ? CheckConnectionTag(*this, tag) : RecordFailure(resultCode);
  if (FAILED(result)) {
    CloseDatabase();
    return result;
  }
  lastError_.clear();
  return S_OK;
}

// Statements are finalized first, since sqlite3_close_v2 keeps the connection alive while any
// remain. Finalize must not call Unregister, which would erase from the list during this walk. The
// null check makes repeated calls harmless.
void CDbConnection::CloseDatabase() {
  if (db_ == nullptr) return;
  for (CDbStatement* statement : statements_) statement->Finalize();
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

HRESULT CDbConnection::Close() {
  CloseDatabase();
  return S_OK;
}

HRESULT CDbConnection::Prepare(LPCWSTR sql, IDbStatement** statement) {
  if (statement == nullptr) return E_POINTER;
  *statement = nullptr;
  if (sql == nullptr) return E_POINTER;
  return GuardedCall([&] {
    if (db_ == nullptr) return RecordFailure(VXDB_E_CLOSED, u"the connection is not open");
    sqlite3_stmt* raw = nullptr;
    // No tail pointer is passed, so only the first statement of the text is prepared and anything
    // after it is ignored.
    int resultCode = sqlite3_prepare16_v2(db_, sql, -1, &raw, nullptr);
    UniqueStatement prepared(raw);
    if (resultCode != SQLITE_OK) return RecordFailure(resultCode);
    if (raw == nullptr) return RecordFailure(VXDB_E_SQL, u"the text holds no statement");
    statements_.reserve(statements_.size() + 1);  // so that registering cannot fail
    *statement = new CDbStatement(this, raw);
    // Until here the guard owns raw and finalizes it if the allocation throws; from now on the new
    // object does.
    prepared.release();
    return S_OK;
  });
}

HRESULT CDbConnection::Execute(LPCWSTR sql, DWORD /*flags*/) {
  if (sql == nullptr) return E_POINTER;
  return GuardedCall([&] {
    if (db_ == nullptr) return RecordFailure(VXDB_E_CLOSED, u"the connection is not open");
    const void* rest = sql;
    // Each statement runs before the next is compiled, so a text can create a table and then
    // insert into it. Rows are discarded. A failure stops the loop, and earlier statements keep
    // their effect unless a transaction undoes them.
    for (;;) {
      sqlite3_stmt* raw = nullptr;
      const void* next = nullptr;
      int resultCode = sqlite3_prepare16_v2(db_, rest, -1, &raw, &next);
      UniqueStatement statement(raw);
      if (resultCode != SQLITE_OK) return RecordFailure(resultCode);
      if (raw == nullptr) return S_OK;  // only blanks or comments were left
      while ((resultCode = sqlite3_step(raw)) == SQLITE_ROW) {
      }
      if (resultCode != SQLITE_DONE) return RecordFailure(resultCode);
      rest = next;
    }
  });
}

LONGLONG CDbConnection::LastInsertRowId() { return db_ == nullptr ? 0 : sqlite3_last_insert_rowid(db_); }

HRESULT CDbConnection::SetBusyTimeout(DWORD milliseconds) {
  // The value is remembered so that a later Open applies it as well.
  busyTimeout_ = milliseconds;
  if (db_ != nullptr) sqlite3_busy_timeout(db_, static_cast<int>(std::min<DWORD>(milliseconds, INT_MAX)));
  return S_OK;
}

// The pointer leads into lastError_ and holds only until the next recorded failure or successful
// Open changes it.
LPCWSTR CDbConnection::LastErrorMessage() { return reinterpret_cast<LPCWSTR>(lastError_.c_str()); }

HRESULT CDbConnection::FileHasMoved(BOOL* moved) {
  if (moved == nullptr) return E_POINTER;
  *moved = FALSE;
  if (db_ == nullptr) return VXDB_E_CLOSED;
  // The engine compares the file it holds open with what stands at its path.
  int hasMoved = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &hasMoved) == SQLITE_OK && hasMoved != 0) {
    *moved = TRUE;
  }
  return S_OK;
}

HRESULT CDbConnection::RecordFailure(int resultCode) {
  HRESULT failure = HResultFromSqlite(resultCode);
  if (db_ != nullptr) {
    // sqlite3_errmsg16 describes the latest call on the connection, so a failure must be recorded
    // before SQLite is called again.
    return RecordFailure(failure, static_cast<const char16_t*>(sqlite3_errmsg16(db_)));
  }
  std::u16string message;
  for (const char* c = sqlite3_errstr(resultCode); *c != 0; ++c) message += static_cast<char16_t>(*c);  // ASCII
  return RecordFailure(failure, message.c_str());
}

HRESULT CDbConnection::RecordFailure(HRESULT failure, const char16_t* message) {
  try {
    lastError_ = message != nullptr ? message : u"";
  } catch (...) {
    lastError_.clear();  // the failure itself is what matters
  }
  return failure;
}

void CDbConnection::Register(CDbStatement* statement) { statements_.push_back(statement); }

void CDbConnection::Unregister(CDbStatement* statement) {
  statements_.erase(std::remove(statements_.begin(), statements_.end(), statement), statements_.end());
}

}  // namespace Orvane
