// Enumeration, record and summary lookups, and removing one backup.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "path/path.h"
#include "platform/fault.h"
#include "store/store_test_support.h"
#include "support/module_beside.h"
#include "support/module_under_test.h"

namespace vxtest {
namespace {

// Fixture for the finder tests. finder() queries store_ again on each call and drops that
// reference at the end of the statement. A FindFirst and a FindNext made through separate calls
// still belong to one enumeration, so its position lives on while store_ does, not with the
// pointer.
class Finder : public StoreTest {
 protected:
  Orvane::ComPtr<IQVFileBackupFinder> finder() { return FinderOf(store_.Get()); }
};

// Only a quarantine that truly holds nothing listed ends with
// ERROR_NO_MORE_FILES.
TEST_F(Finder, EmptyIndexAndNullId) {
  BackupId id = {sizeof(BackupId), 0, 0};
  SetLastError(0);
  EXPECT_FALSE(finder()->FindFirst(&id, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES)) << "a new quarantine";
  PutFile(Win("x.exe"), "x");
  BackupRecord record;
  BackUp(Win("x.exe"), &record);
  EXPECT_FALSE(finder()->FindFirst(nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(finder()->FindNext(nullptr, nullptr, nullptr));
  ASSERT_TRUE(finder()->FindFirst(&id, nullptr, nullptr));
  EXPECT_FALSE(finder()->FindNext(&id, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES)) << "the end";
  ASSERT_TRUE(DeleteFileW(ArchiveOf(record).c_str()));
  EXPECT_FALSE(finder()->FindFirst(&id, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES)) << "rows without archives list nothing";
}

// A host outside Windows has its own copy of the last error: the module's
// one is read through the GetLastError it exports.
TEST_F(Finder, HostReadsTheCauseThroughTheModule) {
  ModuleUnderTest module;
  ASSERT_TRUE(module.Loaded()) << "vxbak.dll must lie beside the test program";
#if defined(_WIN32)
  auto moduleLastError = &::GetLastError;
#else
  ModuleBeside<DWORD (*)()> exported(TEXT("vxbak.dll"), "GetLastError");
  ASSERT_NE(exported.entry(), nullptr);
  auto moduleLastError = exported.entry();
#endif
  auto finderOfModule = [&] {
    Orvane::ComPtr<IQVFileBackupFinder> finder;
    EXPECT_EQ(module.Create(IID_IQVFileBackupFinder, reinterpret_cast<void**>(finder.Put())), S_OK);
    return finder;
  };
  // Read at once: releasing the store (closing its index) may change it.
  BackupId id = {sizeof(BackupId), 0, 0};
  auto finder = finderOfModule();
  EXPECT_FALSE(finder->FindFirst(&id, nullptr, nullptr));
  EXPECT_EQ(moduleLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES)) << "an empty quarantine";
  finder.Reset();
  ASSERT_TRUE(Orvane::PathExists(QuarantineFolder()));
  std::filesystem::remove(HostQuarantine("bakdb.db"));
  ASSERT_TRUE(CreateDirectoryW(InQuarantine("bakdb.db").c_str(), nullptr));
  finder = finderOfModule();
  EXPECT_FALSE(finder->FindFirst(&id, nullptr, nullptr));
  EXPECT_EQ(moduleLastError(), static_cast<DWORD>(ERROR_DIRECTORY_NOT_SUPPORTED)) << "a folder at bakdb.db";
}

// An index that cannot be used is not an empty quarantine: the enumeration
// and every lookup fail with the cause, and nothing is removed.
TEST_F(Finder, IndexThatCannotBeUsedGivesItsCause) {
  PutFile(Win("x.exe"), "x");
  BackupRecord record;
  BackupId id = {sizeof(BackupId), 0, BackUp(Win("x.exe"), &record)};
  store_.Reset();
  struct Case {
    const char* what;
    const char* fault;  // a platform call failing with `error` on every try; null: `plant` breaks the index
    void (*plant)(const std::string& database);
    DWORD error;
  } cases[] = {
      {"a folder at bakdb.db", nullptr, [](const std::string& db) { std::filesystem::create_directories(db); },
       ERROR_DIRECTORY_NOT_SUPPORTED},
      {"a link at bakdb.db", nullptr,
       [](const std::string& db) { std::filesystem::create_symlink(db + ".elsewhere", db); }, ERROR_ACCESS_DENIED},
      {"a write-protected volume", "CreateFileW", nullptr, ERROR_WRITE_PROTECT},
      {"a full volume", "CreateFileW", nullptr, ERROR_DISK_FULL},
      {"no permission", "CreateFileW", nullptr, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(_WIN32)
    if (c.plant != nullptr) continue;  // planted with the host's own calls on the Linux leg
#endif
    if (c.fault != nullptr && !vxplat::FaultsAvailable()) continue;
    std::string database = HostQuarantine("bakdb.db");
    std::string aside = HostQuarantine("kept.db");
    if (c.plant != nullptr) {
      std::filesystem::rename(database, aside);
      c.plant(database);
    }
    auto breakIndex = [&] {
      if (c.fault != nullptr) vxplat::FailNext(c.fault, c.error);
    };
    const HRESULT cause = HRESULT_FROM_WIN32(c.error);
    auto store = NewStore();
    auto finder = FinderOf(store.Get());
    BackupId cursor = {sizeof(BackupId), 0, 0};
    SetLastError(0);
    breakIndex();
    EXPECT_FALSE(finder->FindFirst(&cursor, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    BackupSummary summary = {};
    breakIndex();
    EXPECT_EQ(finder->GetSummary(&id, &summary, nullptr), cause);
    BackupRecord read = {};
    breakIndex();
    EXPECT_EQ(finder->GetRecord(&id, &read, nullptr), cause);
    breakIndex();
    EXPECT_EQ(store->Restore(&id, TRUE, Win("out").c_str(), TEXT("x.exe")), cause);
    breakIndex();
    EXPECT_EQ(store->Remove(&id), cause);
    breakIndex();
    EXPECT_EQ(store->RemoveAll(), cause);
    breakIndex();
    EXPECT_EQ(store->Purge(), cause);
    Orvane::ComPtr<IQVFileBackupRepair> repair;
    ASSERT_EQ(store->QueryInterface(IID_IQVFileBackupRepair, reinterpret_cast<void**>(repair.Put())), S_OK);
    ULONG adopted = 99;
    breakIndex();
    EXPECT_EQ(repair->AdoptOrphanArchives(&adopted), cause);
    EXPECT_EQ(adopted, 0u);
    repair.Reset();
    vxplat::ClearFaults();
    finder.Reset();
    store.Reset();
    EXPECT_TRUE(Orvane::PathExists(ArchiveOf(record)));
    if (c.plant != nullptr) {
      std::error_code ignored;
      std::filesystem::remove(database, ignored);
      std::filesystem::remove(database + ".elsewhere", ignored);
      std::filesystem::rename(aside, database);
    }
    EXPECT_EQ(ListedIds(NewStore().Get()), std::vector<LONGLONG>{id.id}) << "the index is whole once sound again";
  }
}

TEST_F(Finder, SkipsRowsWhoseArchiveIsGoneAndWorksOnASnapshot) {
  PutFile(Win("a\\x.exe"), "shared");
  PutFile(Win("b\\x.exe"), "shared");
  PutFile(Win("c\\alone.exe"), "alone");
  PutFile(Win("d\\last.exe"), "last");
  LONGLONG a = BackUp(Win("a\\x.exe"));
  LONGLONG b = BackUp(Win("b\\x.exe"));
  BackupRecord alone;
  LONGLONG c = BackUp(Win("c\\alone.exe"), &alone);
  BackupRecord last;
  LONGLONG d = BackUp(Win("d\\last.exe"), &last);
  // Deleting the file directly, without Remove, leaves d's row in the index with no archive behind
  // it.
  ASSERT_TRUE(DeleteFileW(ArchiveOf(last).c_str()));
  EXPECT_EQ(ListedIds(), (std::vector<LONGLONG>{a, b, c})) << "the row without archive is skipped";

  // After the first delivery, removing others does not change the snapshot,
  // but a row whose archive went with it is skipped.
  BackupId id = {sizeof(BackupId), 0, 0};
  ASSERT_TRUE(finder()->FindFirst(&id, nullptr, nullptr));
  EXPECT_EQ(id.id, a);
  // b holds the same content as a, so its removal takes the row and leaves the shared archive. c
  // has an archive to itself, which goes with its row. That difference decides which of the two
  // snapshot entries is still delivered below.
  BackupId remove = {sizeof(BackupId), 0, b};
  EXPECT_EQ(store_->Remove(&remove), S_OK);
  remove.id = c;
  EXPECT_EQ(store_->Remove(&remove), S_OK);
  PutFile(Win("e\\new.exe"), "new");
  BackUp(Win("e\\new.exe"));
  ASSERT_TRUE(finder()->FindNext(&id, nullptr, nullptr));
  EXPECT_EQ(id.id, b) << "its archive is still used by a";
  EXPECT_FALSE(finder()->FindNext(&id, nullptr, nullptr)) << "c's archive is gone; the new row is not in the snapshot";
  (void)d;
}

TEST_F(Finder, SnapshotHoldsAtMost65535Rows) {
  PutFile(Win("x.exe"), "x");
  BackupRecord record;
  BackUp(Win("x.exe"), &record);
  // The rows are written straight into the index and share the one real archive, so none is
  // skipped for a missing file. With the backup above there are 70001 rows, and the list must stop
  // at 65535.
  AddSharingRows(record, 70000);
  EXPECT_EQ(List().size(), 65535u);
}

TEST_F(Finder, RecordComesFromTheArchiveAndPathFromTheRow) {
  PutFile(Win("a\\x.exe"), "same");
  PutFile(Win("b\\x.exe"), "same");
  BackUp(Win("a\\x.exe"));
  BackupRecord made;
  // The second backup of equal content gets a row of its own but shares the archive made for
  // a\x.exe. The returned path must therefore name b, while the path inside the record still names
  // a.
  BackupId id = {sizeof(BackupId), 0, BackUp(Win("b\\x.exe"), &made)};
  BackupRecord record;
  BSTR path = nullptr;
  ASSERT_EQ(finder()->GetRecord(&id, &record, &path), S_OK);
  EXPECT_EQ(WString(path, SysStringLen(path)), Win("b\\x.exe"));
  SysFreeString(path);
  WString recorded(record.path);
  EXPECT_NE(recorded.find(TEXT("\\a\\x.exe")), WString::npos) << Narrow(recorded);
  EXPECT_EQ(record.archive_size_low, made.archive_size_low);

  EXPECT_EQ(finder()->GetRecord(nullptr, &record, nullptr), E_POINTER);
  EXPECT_EQ(finder()->GetRecord(&id, nullptr, nullptr), E_POINTER);
  BackupId missing = {sizeof(BackupId), 0, 999};
  EXPECT_EQ(finder()->GetRecord(&missing, &record, nullptr), E_FAIL);
  ASSERT_TRUE(DeleteFileW(ArchiveOf(made).c_str()));
  // The two failures can be told apart: an id without a row gives E_FAIL, a row without its
  // archive gives the file-not-found code.
  EXPECT_EQ(finder()->GetRecord(&id, &record, nullptr), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(Finder, SummaryReadsTheIndexOnly) {
  PutFile(Win("x.exe"), "x");
  BackupRecord made;
  BackupId id = {sizeof(BackupId), 0, BackUp(Win("x.exe"), &made)};
  // With the archive gone before the first lookup, a success below can come only from the index.
  // Both out parameters may be null, which leaves a plain check that the row exists.
  ASSERT_TRUE(DeleteFileW(ArchiveOf(made).c_str()));
  EXPECT_EQ(finder()->GetSummary(&id, nullptr, nullptr), S_OK);
  BackupSummary summary;
  BSTR path = nullptr;
  ASSERT_EQ(finder()->GetSummary(&id, &summary, &path), S_OK);
  EXPECT_EQ(summary.size, sizeof(BackupSummary));
  EXPECT_EQ(summary.crc32, made.crc32);
  EXPECT_EQ(WString(path, SysStringLen(path)), Win("x.exe"));
  SysFreeString(path);
  BackupId missing = {sizeof(BackupId), 0, 999};
  EXPECT_EQ(finder()->GetSummary(&missing, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(finder()->GetSummary(nullptr, nullptr, nullptr), E_POINTER);
}

// Two rows share one archive, so the first Remove must keep the file and the second must delete
// it. Repeating the first Remove gives E_FAIL and must not cost b its archive.
TEST_F(Finder, RemoveTakesTheArchiveWithItsLastRow) {
  PutFile(Win("a\\x.exe"), "shared");
  PutFile(Win("b\\x.exe"), "shared");
  BackupRecord record;
  BackupId a = {sizeof(BackupId), 0, BackUp(Win("a\\x.exe"), &record)};
  BackupId b = {sizeof(BackupId), 0, BackUp(Win("b\\x.exe"))};
  WString archive = ArchiveOf(record);
  EXPECT_EQ(store_->Remove(&a), S_OK);
  EXPECT_TRUE(Orvane::PathExists(archive));
  EXPECT_EQ(store_->Remove(&a), E_FAIL) << "removed already";
  EXPECT_EQ(store_->Remove(&b), S_OK);
  EXPECT_FALSE(Orvane::PathExists(archive));
  EXPECT_TRUE(QuarantineFiles().empty()) << "nothing is left under a temporary name";
  EXPECT_EQ(store_->Remove(nullptr), E_POINTER);

  PutFile(Win("c\\x.exe"), "gone");
  BackupRecord gone;
  BackupId c = {sizeof(BackupId), 0, BackUp(Win("c\\x.exe"), &gone)};
  ASSERT_TRUE(DeleteFileW(ArchiveOf(gone).c_str()));
  // S_FALSE is still a success code: the row was removed, but there was no archive left to delete.
  EXPECT_EQ(store_->Remove(&c), S_FALSE);
  EXPECT_EQ(FinderOf(store_.Get())->GetSummary(&c, nullptr, nullptr), E_FAIL) << "the row went all the same";
}

}  // namespace
}  // namespace vxtest
