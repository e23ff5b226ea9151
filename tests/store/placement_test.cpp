// Where Backup and Remove leave files: a failed commit of the row leaves no
// archive without a row (and keeps one that was there before), and temporary
// names stay in the quarantine folder whatever the length of its path.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/unique_handle.h"
#include "factory/vcom_object.h"
#include "platform/fault.h"
#include "store/archive_naming.h"
#include "store/file_backup.h"
#include "store/store_test_support.h"
#include "vxdb/vxdb.h"

namespace vxtest {
namespace {

// A connection whose commits fail as on a full disk (the engine rolls the
// transaction back), everything else passed on.
class CommitFails final : public IDbConnection {
 public:
  explicit CommitFails(IDbConnection* inner) : inner_(inner) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_INVALIDARG;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDbConnection)) return E_NOINTERFACE;
    *ppv = static_cast<IDbConnection*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG count = --count_;
    if (count == 0) delete this;
    return count;
  }
  HRESULT STDMETHODCALLTYPE Open(LPCWSTR path, LPCSTR tag, DWORD length) override {
    return inner_->Open(path, tag, length);
  }
  HRESULT STDMETHODCALLTYPE Close() override { return inner_->Close(); }
  HRESULT STDMETHODCALLTYPE Prepare(LPCWSTR sql, IDbStatement** statement) override {
    return inner_->Prepare(sql, statement);
  }
  HRESULT STDMETHODCALLTYPE Execute(LPCWSTR sql, DWORD flags) override {
    if (WString(sql) == TEXT("commit;")) {
      inner_->Execute(TEXT("rollback;"), 0);
      return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    }
    return inner_->Execute(sql, flags);
  }
  LONGLONG STDMETHODCALLTYPE LastInsertRowId() override { return inner_->LastInsertRowId(); }
  HRESULT STDMETHODCALLTYPE SetBusyTimeout(DWORD milliseconds) override { return inner_->SetBusyTimeout(milliseconds); }
  LPCWSTR STDMETHODCALLTYPE LastErrorMessage() override { return inner_->LastErrorMessage(); }

 private:
  ~CommitFails() = default;
  Orvane::ComPtr<IDbConnection> inner_;
  std::atomic<ULONG> count_{1};
};

// The store with its index in reach, to put the failing connection in.
class IndexedStore : public Orvane::CQVFileBackup {
 public:
  Orvane::CBackupIndex& Index() { return connection; }
};

class Placement : public StoreTest {
 protected:
  // A store whose index commits fail from now on.
  Orvane::ComPtr<IQVFileBackup> StoreWhoseCommitsFail() {
    auto* made = new Orvane::VComObject<IndexedStore>();
    made->AddRef();
    Orvane::ComPtr<IQVFileBackup> store(static_cast<IQVFileBackup*>(made));
    std::list<Orvane::BackupIndexEntry> rows;
    EXPECT_EQ(made->Index().ListRows(rows, 1), S_OK);  // opens the index
    Orvane::ComPtr<IDbConnection>& connection = made->Index().Cache().connection;
    connection.Reset(new CommitFails(connection.Detach()));
    return store;
  }
};

TEST_F(Placement, AFailedCommitLeavesNoArchiveWithoutARow) {
  PutFile(Win("new.exe"), "new content");
  PutFile(Win("held.exe"), "held content");
  PutFile(Win("again.exe"), "held content");
  BackupRecord held;
  BackUp(Win("held.exe"), &held);

  Orvane::ComPtr<IQVFileBackup> failing = StoreWhoseCommitsFail();
  BackupRequest request = Request();
  EXPECT_EQ(failing->Backup(Win("new.exe").c_str(), &request, nullptr, nullptr), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  // The archive of the content held already is another backup's and stays.
  EXPECT_EQ(failing->Backup(Win("again.exe").c_str(), &request, nullptr, nullptr), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  failing.Reset();

  std::vector<std::string> expected = {Narrow(Orvane::ArchiveName(held.md5, held.crc32).c_str())};
  EXPECT_EQ(QuarantineFiles(), expected);
  EXPECT_EQ(ArchivedContent(ArchiveOf(held)), "held content");
  std::vector<Listed> listed = List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, Win("held.exe"));
}

// The sweep of stale temporary files looks only in the quarantine folder,
// so that is where every temporary name must lie, also past 220 characters.
TEST_F(Placement, TemporaryNamesStayInALongQuarantineFolder) {
  VXTEST_REQUIRE_FAULTS();
  const std::string outer(120, 'p');
  const std::string inner(100, 'q');
  std::filesystem::create_directories(Host("c/" + outer + "/" + inner));
  SetVariable("VXBAK_COMMON_APPDATA", Host("c/" + outer + "/" + inner).c_str());
  const std::string hostFolder = Host("c/" + outer + "/" + inner + "/VradQuarantine");
  WString folder = Win((outer + "\\" + inner + "\\VradQuarantine").c_str());
  ASSERT_GT(folder.size(), 220u);
  store_ = NewStore();
  auto namesIn = [](const std::string& hostPath) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(hostPath, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  auto temporaries = [&]() {
    std::vector<std::string> found;
    for (const std::string& name : namesIn(hostFolder)) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
    }
    return found;
  };

  // An archive's temporary file that its writer could not take away.
  PutFile(Win("x.exe"), "x");
  vxplat::FailNext("MoveFileExW", ERROR_ACCESS_DENIED);
  vxplat::FailNext("DeleteFileW", ERROR_ACCESS_DENIED);
  BackupRequest request = Request();
  EXPECT_EQ(store_->Backup(Win("x.exe").c_str(), &request, nullptr, nullptr), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  vxplat::ClearFaults();
  ASSERT_EQ(temporaries().size(), 1u);
  EXPECT_EQ(namesIn(Host("c/" + outer + "/" + inner)), std::vector<std::string>{"VradQuarantine"})
      << "nothing beside the quarantine folder";

  // Once stale, the next store's first backup sweeps it away.
  WString stale = folder + TEXT("\\") + W(temporaries()[0].c_str());
  {
    Orvane::UniqueHandle file(
        CreateFileW(stale.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.Valid());
    ULONGLONG twoHoursAgo = Now() - 2ULL * 60 * 60 * 10000000ULL;
    FILETIME when = {static_cast<DWORD>(twoHoursAgo), static_cast<DWORD>(twoHoursAgo >> 32)};
    ASSERT_TRUE(SetFileTime(file.Get(), nullptr, &when, &when));
  }
  store_ = NewStore();
  BackupId id = {sizeof(BackupId), 0, 0};
  ASSERT_EQ(store_->Backup(Win("x.exe").c_str(), &request, &id, nullptr), S_OK);
  EXPECT_TRUE(temporaries().empty());

  // Remove deletes the archive under its own name, after the row is gone:
  // a deletion that fails leaves it there, never a name beside the folder.
  vxplat::FailNext("DeleteFileW", ERROR_ACCESS_DENIED);
  EXPECT_EQ(store_->Remove(&id), S_OK);
  vxplat::ClearFaults();
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(namesIn(Host("c/" + outer + "/" + inner)), std::vector<std::string>{"VradQuarantine"});
}

}  // namespace
}  // namespace vxtest
