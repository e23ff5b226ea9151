/*
 * Runs one prepared statement and numbers its runs. Execute, Query and QueryInt first end the run
 * that may be open, then step from the first row. Execute and QueryInt also end their own run,
 * while a successful Query leaves it open for the result set, which compares run numbers to learn
 * when it is over. Bindings outlast a run until Reset clears them. After Finalize the handle is
 * null, which the operations test before they touch the engine.
 */
#include "vxdb/statement.h"

#include <climits>

#include "common/hresult.h"
#include "vxdb/result_set.h"
#include "vxdb/sqlite_error.h"

namespace Orvane {

CDbStatement::CDbStatement(CDbConnection* connection, sqlite3_stmt* statement)
    : connection_(connection), statement_(statement) {
  connection_->AddRef();
  connection_->Register(this);
}

CDbStatement::~CDbStatement() {
  Finalize();
  connection_->Unregister(this);
  // Last, because this may destroy the connection that Unregister still needs.
  connection_->Release();
}

// The destructor calls this again after the connection has closed; the null handle makes that
// harmless. The new run number stops result sets that are still held.
void CDbStatement::Finalize() {
  if (statement_ != nullptr) sqlite3_finalize(statement_);
  statement_ = nullptr;
  ++run_;
}

int CDbStatement::Step() {
  int resultCode = sqlite3_step(statement_);
  if (resultCode != SQLITE_ROW && resultCode != SQLITE_DONE) connection_->RecordFailure(resultCode);
  return resultCode;
}

void CDbStatement::EndRun() {
  // Resetting also ends the read transaction that a run left open, which
  // would otherwise hide other connections' commits and hold the log back.
  if (statement_ != nullptr) sqlite3_reset(statement_);
  ++run_;
}

HRESULT CDbStatement::Execute(DWORD /*flags*/) {
  if (statement_ == nullptr) return connection_->RecordFailure(VXDB_E_CLOSED, u"the connection is not open");
  EndRun();  // a run always starts from the first row
  int resultCode;
  while ((resultCode = Step()) == SQLITE_ROW) {
  }
  HRESULT result = HResultFromSqlite(resultCode);
  EndRun();
  return result;
}

HRESULT CDbStatement::Query(IDbResultSet** result) {
  if (result == nullptr) return E_POINTER;
  *result = nullptr;
  if (statement_ == nullptr) return connection_->RecordFailure(VXDB_E_CLOSED, u"the connection is not open");
  return GuardedCall([&] {
    EndRun();
    int resultCode = Step();
    if (resultCode != SQLITE_ROW && resultCode != SQLITE_DONE) {
      EndRun();
      return HResultFromSqlite(resultCode);
    }
    // Copying the column names can throw, and the run would then stay open with no result set to
    // end it.
    try {
      *result = new CDbResultSet(this, resultCode == SQLITE_DONE);
    } catch (...) {
      EndRun();
      throw;
    }
    return S_OK;
  });
}

INT CDbStatement::QueryInt() {
  if (statement_ == nullptr) return connection_->RecordFailure(VXDB_E_CLOSED, u"the connection is not open");
  EndRun();
  int resultCode = Step();
  INT value = 0;
  if (resultCode == SQLITE_ROW) {
    // Read before EndRun, which takes the row away. No row leaves 0, the same as a null column.
    value = sqlite3_column_int(statement_, 0);
  } else if (resultCode != SQLITE_DONE) {
    value = HResultFromSqlite(resultCode);
  }
  EndRun();
  return value;
}

// The engine refuses to bind while a run is open (SQLITE_MISUSE), so a result set still on a row
// makes the Bind methods fail.
HRESULT CDbStatement::BindResult(int resultCode) {
  return resultCode == SQLITE_OK ? S_OK : connection_->RecordFailure(resultCode);
}

HRESULT CDbStatement::BindInt64(INT index, DWORD low, DWORD high) {
  if (statement_ == nullptr) return connection_->RecordFailure(VXDB_E_CLOSED, u"the connection is not open");
  auto value = static_cast<sqlite3_int64>((static_cast<uint64_t>(high) << 32) | low);
  return BindResult(sqlite3_bind_int64(statement_, index, value));
}

HRESULT CDbStatement::BindInt(INT index, INT value) {
  if (statement_ == nullptr) return connection_->RecordFailure(VXDB_E_CLOSED, u"the connection is not open");
  return BindResult(sqlite3_bind_int(statement_, index, value));
}

HRESULT CDbStatement::BindText(INT index, LPCWSTR text) {
  if (statement_ == nullptr) return connection_->RecordFailure(VXDB_E_CLOSED, u"the connection is not open");
  if (text == nullptr) return BindResult(sqlite3_bind_null(statement_, index));
  // SQLITE_TRANSIENT makes the engine copy the text, so the caller's buffer need not outlive this
  // call.
  return BindResult(sqlite3_bind_text16(statement_, index, text, -1, SQLITE_TRANSIENT));
}

HRESULT CDbStatement::BindBlob(INT index, const void* bytes, DWORD count) {
  if (statement_ == nullptr) return connection_->RecordFailure(VXDB_E_CLOSED, u"the connection is not open");
  if (bytes == nullptr) return BindResult(sqlite3_bind_null(statement_, index));
  // The engine takes an int, and a count above 2147483647 would not fit.
  if (count > INT_MAX) return E_INVALIDARG;
  return BindResult(sqlite3_bind_blob(statement_, index, bytes, static_cast<int>(count), SQLITE_TRANSIENT));
}

HRESULT CDbStatement::Reset() {
  if (statement_ == nullptr) return VXDB_E_CLOSED;
  EndRun();
  sqlite3_clear_bindings(statement_);
  return S_OK;
}

}  // namespace Orvane
