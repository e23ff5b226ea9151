// CDbResultSet: IDbResultSet over the rows of one run of a statement. It
// holds a reference to the statement and reads only while that run lasts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vxdb/ref_counted.h"
#include "vxdb/statement.h"
#include "vxdb/vxdb.h"

namespace Orvane {

class CDbResultSet final : public CRefCounted<IDbResultSet> {
 public:
  // Takes a reference to `statement`, whose current run stands on its first
  // row (`atEnd` false) or has no row (`atEnd` true).
  CDbResultSet(CDbStatement* statement, bool atEnd);

  LPCWSTR STDMETHODCALLTYPE GetText(LPCWSTR column, LPCWSTR defaultText) override;
  INT STDMETHODCALLTYPE GetInt(LPCWSTR column, INT defaultValue) override;
  LONGLONG STDMETHODCALLTYPE GetInt64(LPCWSTR column, DWORD defaultLow, DWORD defaultHigh) override;
  HRESULT STDMETHODCALLTYPE GetBlob(LPCWSTR column, void* buffer, DWORD size) override;
  BOOL STDMETHODCALLTYPE IsEnd() override;
  HRESULT STDMETHODCALLTYPE MoveNext() override;

 protected:
  ~CDbResultSet() override;

 private:
  bool OnRow() const;
  // Index of the column named `name` with a non-null value in the current
  // row, or -1.
  int ValueColumn(LPCWSTR name) const;

  CDbStatement* statement_;
  uint64_t run_;
  bool atEnd_;
  std::vector<std::u16string> columnNames_;
};

}  // namespace Orvane
