/*
 * Reads the current row of a statement's run by column name. The getters go through ValueColumn,
 * whose -1 for an unknown column, a null value or a finished run turns into the caller's default,
 * or S_FALSE for a blob. The run number saved at construction ties the set to one run: once the
 * statement runs again, is reset or is finalised, the numbers differ and the set reads as ended.
 */
#include "vxdb/result_set.h"

#include <algorithm>
#include <cstring>

#include "common/hresult.h"
#include "vxdb/sqlite_error.h"

namespace Orvane {
namespace {

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Column names compare as the engine compares identifiers: ignoring ASCII case.
bool SameName(const std::u16string& name, const char16_t* wanted) {
  size_t i = 0;
  for (; i < name.size(); ++i) {
    // A shorter wanted name fails at its terminator, before anything past it is read: "id" against
    // the column "idx" stops at i = 2.
    if (wanted[i] == 0 || FoldAscii(name[i]) != FoldAscii(wanted[i])) return false;
  }
  return wanted[i] == 0;
}

}  // namespace

CDbResultSet::CDbResultSet(CDbStatement* statement, bool atEnd)
    : statement_(statement), run_(statement->Run()), atEnd_(atEnd) {
  sqlite3_stmt* handle = statement->Handle();
  int count = sqlite3_column_count(handle);
  columnNames_.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto* name = static_cast<const char16_t*>(sqlite3_column_name16(handle, i));
    columnNames_.emplace_back(name != nullptr ? name : u"");
  }
  statement_->AddRef();  // last, so that a failure above leaves no reference behind
}

CDbResultSet::~CDbResultSet() {
  // A newer run may belong to another result set, and ending it here would cut that one off.
  if (statement_->Run() == run_) statement_->EndRun();  // this run is over
  statement_->Release();
}

bool CDbResultSet::OnRow() const { return !atEnd_ && statement_->Handle() != nullptr && statement_->Run() == run_; }

int CDbResultSet::ValueColumn(LPCWSTR name) const {
  if (name == nullptr || !OnRow()) return -1;
  const auto* wanted = reinterpret_cast<const char16_t*>(name);
  for (size_t i = 0; i < columnNames_.size(); ++i) {
    if (SameName(columnNames_[i], wanted)) {
      int column = static_cast<int>(i);
      // The first column of that name decides, even when it is null and a later duplicate is not.
      return sqlite3_column_type(statement_->Handle(), column) == SQLITE_NULL ? -1 : column;
    }
  }
  return -1;
}

LPCWSTR CDbResultSet::GetText(LPCWSTR column, LPCWSTR defaultText) {
  int index = ValueColumn(column);
  if (index < 0) return defaultText;
  // The engine owns this text, which lasts only until the next step, reset or finalise.
  const void* text = sqlite3_column_text16(statement_->Handle(), index);
  return text != nullptr ? static_cast<LPCWSTR>(text) : defaultText;
}

INT CDbResultSet::GetInt(LPCWSTR column, INT defaultValue) {
  int index = ValueColumn(column);
  return index < 0 ? defaultValue : sqlite3_column_int(statement_->Handle(), index);
}

LONGLONG CDbResultSet::GetInt64(LPCWSTR column, DWORD defaultLow, DWORD defaultHigh) {
  int index = ValueColumn(column);
  if (index < 0) return static_cast<LONGLONG>((static_cast<uint64_t>(defaultHigh) << 32) | defaultLow);
  return sqlite3_column_int64(statement_->Handle(), index);
}

HRESULT CDbResultSet::GetBlob(LPCWSTR column, void* buffer, DWORD size) {
  if (buffer == nullptr && size != 0) return E_POINTER;
  int index = ValueColumn(column);
  if (index < 0) return S_FALSE;
  const void* bytes = sqlite3_column_blob(statement_->Handle(), index);
  int length = sqlite3_column_bytes(statement_->Handle(), index);
  if (bytes != nullptr && length > 0) std::memcpy(buffer, bytes, std::min<size_t>(static_cast<size_t>(length), size));
  return S_OK;
}

BOOL CDbResultSet::IsEnd() { return OnRow() ? FALSE : TRUE; }

// Stepping off the last row still returns S_OK, with IsEnd true afterwards; S_FALSE means that no
// row was current before the call.
HRESULT CDbResultSet::MoveNext() {
  if (!OnRow()) return S_FALSE;
  int resultCode = statement_->Step();
  if (resultCode == SQLITE_ROW) return S_OK;
  atEnd_ = true;
  statement_->EndRun();
  return HResultFromSqlite(resultCode);
}

}  // namespace Orvane
