// CDbStatement: IDbStatement over one prepared SQLite statement. It holds a
// reference to its connection; when the connection closes, the statement is
// finalised and fails with VXDB_E_CLOSED from then on.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "vxdb/connection.h"
#include "vxdb/ref_counted.h"
#include "vxdb/vxdb.h"

namespace Orvane {

class CDbStatement final : public CRefCounted<IDbStatement> {
 public:
  // Takes ownership of `statement` and a reference to `connection`.
  CDbStatement(CDbConnection* connection, sqlite3_stmt* statement);

  HRESULT STDMETHODCALLTYPE Execute(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Query(IDbResultSet** result) override;
  INT STDMETHODCALLTYPE QueryInt() override;
  HRESULT STDMETHODCALLTYPE BindInt64(INT index, DWORD low, DWORD high) override;
  HRESULT STDMETHODCALLTYPE BindInt(INT index, INT value) override;
  HRESULT STDMETHODCALLTYPE BindText(INT index, LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE BindBlob(INT index, const void* bytes, DWORD count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;

  // For the result sets: the statement handle (null once finalised) and the
  // number of the current run, which changes whenever a run ends.
  sqlite3_stmt* Handle() const { return statement_; }
  uint64_t Run() const { return run_; }
  CDbConnection* Connection() const { return connection_; }
  // Steps the current run: SQLITE_ROW, SQLITE_DONE or a failure (recorded).
  int Step();
  // Ends the current run, keeping the bindings.
  void EndRun();
  // Called by the connection when it closes.
  void Finalize();

 protected:
  ~CDbStatement() override;

 private:
  HRESULT BindResult(int resultCode);

  CDbConnection* connection_;
  sqlite3_stmt* statement_;
  uint64_t run_ = 0;
};

}  // namespace Orvane
