// CDbConnection: IDbConnection over one SQLite database handle.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "vxdb/ref_counted.h"
#include "vxdb/vxdb.h"

namespace Orvane {

class CDbStatement;

class CDbConnection final : public CRefCounted<IDbConnection>, public IDbFileCheck {
 public:
  static constexpr DWORD kDefaultBusyTimeout = 3000;

  CDbConnection() = default;

  // One count for both interfaces; IDbFileCheck is answered with its own pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object != nullptr && IsEqualIID(riid, IID_IDbFileCheck)) {
      *object = static_cast<IDbFileCheck*>(this);
      AddRef();
      return S_OK;
    }
    return CRefCounted<IDbConnection>::QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return CRefCounted<IDbConnection>::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return CRefCounted<IDbConnection>::Release(); }

  HRESULT STDMETHODCALLTYPE Open(LPCWSTR path, LPCSTR tag, DWORD tagLength) override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE Prepare(LPCWSTR sql, IDbStatement** statement) override;
  HRESULT STDMETHODCALLTYPE Execute(LPCWSTR sql, DWORD flags) override;
  LONGLONG STDMETHODCALLTYPE LastInsertRowId() override;
  HRESULT STDMETHODCALLTYPE SetBusyTimeout(DWORD milliseconds) override;
  LPCWSTR STDMETHODCALLTYPE LastErrorMessage() override;
  HRESULT STDMETHODCALLTYPE FileHasMoved(BOOL* moved) override;

  // For the statements and result sets of this connection.
  sqlite3* Handle() const { return db_; }
  // Keeps the engine's message for `resultCode` and returns its HRESULT.
  HRESULT RecordFailure(int resultCode);
  // Keeps `message` as the last error and returns `failure`.
  HRESULT RecordFailure(HRESULT failure, const char16_t* message);
  void Register(CDbStatement* statement);
  void Unregister(CDbStatement* statement);

 protected:
  ~CDbConnection() override;
  bool AnswersTo(REFIID riid) const override { return IsEqualIID(riid, IID_IDbConnection); }

 private:
  HRESULT OpenFile(LPCWSTR path, const std::string& tag);
  void CloseDatabase();

  sqlite3* db_ = nullptr;
  DWORD busyTimeout_ = kDefaultBusyTimeout;
  std::u16string lastError_;
  std::vector<CDbStatement*> statements_;  // live statements, not owned
};

}  // namespace Orvane
