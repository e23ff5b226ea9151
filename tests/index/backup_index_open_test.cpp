// Opening the index: loading vxdb.dll, the connection tag, damaged, busy and
// foreign database files, and a quarantine folder that disappears.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <set>

#include "common/settings.h"
#include "index/backup_index.h"
#include "index/index_test_support.h"
#include "platform/fault.h"
#include "vxdb/vxdb_loader.h"

namespace Orvane {
namespace {

namespace fs = std::filesystem;

class BackupIndexOpen : public vxtest::IndexTest {
 protected:
  void ExpectMovedAsideGivesWay(bool withCheck);
  static HRESULT ListAny(CBackupIndex& index) {
    std::list<BackupIndexEntry> rows;
    return index.ListRows(rows, 65535);
  }
  static size_t RowCount(CBackupIndex& index) {
    std::list<BackupIndexEntry> rows;
    EXPECT_EQ(index.ListRows(rows, 65535), S_OK);
    return rows.size();
  }
  // Writes one row through a new index object, which is gone afterwards.
  void WriteOneRow(const WCHAR* path = TEXT("C:\\kept.exe")) {
    CBackupIndex index;
    ASSERT_EQ(index.ReplaceRow(MakeSummary(1, 1), path), S_OK);
  }
};

TEST_F(BackupIndexOpen, MissingDatabaseModuleFailsEveryOperationAndCreatesNoFile) {
  VXTEST_REQUIRE_FAULTS();
  const HRESULT kModNotFound = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  CBackupIndex index;
  BackupSummary summary = MakeSummary(1, 1);
  BackupId id = MakeId(1);
  WString path;
  std::list<BackupIndexEntry> rows(2);
  struct Case {
    const char* name;
    std::function<LONGLONG()> run;
  } cases[] = {
      {"ListRows", [&] { return static_cast<LONGLONG>(index.ListRows(rows, 1)); }},
      {"ReplaceRow", [&] { return static_cast<LONGLONG>(index.ReplaceRow(summary, TEXT("C:\\x"))); }},
      {"GetRow", [&] { return static_cast<LONGLONG>(index.GetRow(id, summary, path)); }},
      {"DeleteRow", [&] { return static_cast<LONGLONG>(index.DeleteRow(id)); }},
      {"CountArchiveRows", [&] { return static_cast<LONGLONG>(index.CountArchiveRows(summary.md5, 1)); }},
      {"LastInsertedId", [&] { return index.LastInsertedId(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxplat::FailNext("LoadLibraryW", ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(c.run(), static_cast<LONGLONG>(kModNotFound));  // 0xFFFFFFFF8007007E for the id
  }
  EXPECT_EQ(rows.size(), 2u) << "a list that could not be read is left as it was";
  EXPECT_FALSE(fs::exists(HostDatabase()));
  EXPECT_TRUE(FilesStartingWith("bakdb").empty());

  // Nothing is kept of the failure: the next operation loads the module.
  EXPECT_EQ(index.ReplaceRow(summary, TEXT("C:\\x")), S_OK);
  EXPECT_TRUE(fs::exists(HostDatabase()));
}

TEST_F(BackupIndexOpen, ModuleIsLoadedAndStatementsPreparedOnce) {
  CBackupIndex index;
  BackupSummary summary = MakeSummary(1, 1);
  ASSERT_EQ(index.ReplaceRow(summary, TEXT("C:\\x")), S_OK);
  CDBConBackupCache& cache = index.Cache();
  HMODULE module = cache.module.Handle();
  IDbConnection* connection = cache.connection.Get();
  IDbStatement* replace = cache.replaceStatement.Get();
  ASSERT_NE(replace, nullptr);
  EXPECT_EQ(cache.listStatement.Get(), nullptr) << "prepared on first use";

  // A second load or opening would fail now.
  vxplat::FailNext("LoadLibraryW", ERROR_MOD_NOT_FOUND);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(index.ReplaceRow(summary, TEXT("C:\\y")), S_OK);
    std::list<BackupIndexEntry> rows;
    ASSERT_EQ(index.ListRows(rows, 10), S_OK);
    ASSERT_EQ(index.CountArchiveRows(summary.md5, summary.crc32), 2);
    WString path;
    ASSERT_EQ(index.GetRow(rows.front().id, summary, path), S_OK);
  }
  EXPECT_EQ(cache.module.Handle(), module);
  EXPECT_EQ(cache.connection.Get(), connection);
  EXPECT_EQ(cache.replaceStatement.Get(), replace);
  IDbStatement* list = cache.listStatement.Get();
  EXPECT_EQ(ListAny(index), S_OK);
  EXPECT_EQ(cache.listStatement.Get(), list);
}

TEST_F(BackupIndexOpen, FilesHoldingNoSoundDatabaseAreSetAsideForAFreshIndex) {
  // A database whose first page (the schema) is overwritten after the header.
  WriteOneRow();
  std::string damaged = ReadHostFile(HostDatabase());
  ASSERT_GE(damaged.size(), 4096u);
  std::memset(&damaged[100], 0xFF, 200);
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"text file", "this is a text file, not a database\n"},
      {"damaged schema page", damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(HostFolder());
    PutFile(WinDatabase(), c.content);

    CBackupIndex index;
    EXPECT_EQ(RowCount(index), 0u) << "a fresh, empty index";
    ASSERT_EQ(index.ReplaceRow(MakeSummary(2, 2), TEXT("C:\\new.exe")), S_OK);
    EXPECT_EQ(RowCount(index), 1u);

    std::vector<std::string> aside = FilesStartingWith("bakdb.db.damaged-");
    ASSERT_EQ(aside.size(), 1u) << "renamed, never deleted";
    EXPECT_EQ(aside[0].size(), std::string("bakdb.db.damaged-20240131T235959Z").size());
    EXPECT_EQ(ReadHostFile(HostFolder() + "/" + aside[0]), c.content);
  }
}

TEST_F(BackupIndexOpen, SetAsideNamesNeverOverwriteEachOther) {
  for (int i = 0; i < 3; ++i) {
    fs::create_directories(HostFolder());
    std::ofstream(HostDatabase()) << "not a database " << i;
    CBackupIndex index;
    EXPECT_EQ(RowCount(index), 0u);
  }
  std::vector<std::string> aside = FilesStartingWith("bakdb.db.damaged-");
  ASSERT_EQ(aside.size(), 3u);
  std::set<std::string> contents;
  for (const std::string& name : aside) contents.insert(ReadHostFile(HostFolder() + "/" + name));
  EXPECT_EQ(contents.size(), 3u);
}

TEST_F(BackupIndexOpen, IndexOpensOnlyUnderTheTagItWasWrittenWith) {
  WriteOneRow();
  std::string before = ReadHostFile(HostDatabase());

  SetVariable("VXBAK_CONNECTION_TAG", "other-idx-tag");
  {
    CBackupIndex index;
    EXPECT_EQ(ListAny(index), VXDB_E_WRONG_TAG);
    EXPECT_EQ(index.LastInsertedId(), static_cast<LONGLONG>(VXDB_E_WRONG_TAG));
  }
  EXPECT_EQ(ReadHostFile(HostDatabase()), before) << "the index is left alone";
  EXPECT_TRUE(FilesStartingWith("bakdb.db.damaged").empty());

  SetVariable("VXBAK_CONNECTION_TAG", nullptr);
  CBackupIndex index;
  EXPECT_EQ(RowCount(index), 1u);
}

// Another connection holding the database busy is waited for (3000 ms), then
// the operation fails; the file is never given up for it.
TEST_F(BackupIndexOpen, BusyDatabaseIsWaitedForThenFailsAndIsKept) {
  WriteOneRow(TEXT("C:\\first.exe"));
  vxtest::VxdbModule module;
  ASSERT_TRUE(module.Loaded());
  auto connect = [&] {
    void* object = nullptr;
    EXPECT_EQ(module.Create(&IID_IDbConnection, &object), S_OK);
    ComPtr<IDbConnection> connection(static_cast<IDbConnection*>(object));
    EXPECT_EQ(connection->Open(WinDatabase().c_str(), kDefaultConnectionTag, sizeof kDefaultConnectionTag), S_OK);
    return connection;
  };
  auto millisecondsOf = [](auto&& operation) {
    auto start = std::chrono::steady_clock::now();
    operation();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  };
  auto insert = [](const WCHAR* path) {
    return TEXT("insert into bakcache(path, md5, crc, baktime, level, info) values('") + WString(path) +
           TEXT("', x'00', 0, 0, 0, '');");
  };

  // Held for itself alone, the database cannot even be opened.
  ComPtr<IDbConnection> holder = connect();
  ASSERT_EQ(holder->Execute(TEXT("pragma locking_mode = exclusive;"), 0), S_OK);
  ASSERT_EQ(holder->Execute(insert(TEXT("C:\\held.exe")).c_str(), 0), S_OK);
  CBackupIndex opener;
  HRESULT result = S_OK;
  EXPECT_GE(millisecondsOf([&] { result = ListAny(opener); }), 2900);
  EXPECT_EQ(result, VXDB_E_BUSY);
  EXPECT_FALSE(opener.Cache().connection);
  EXPECT_TRUE(FilesStartingWith("bakdb.db.damaged").empty()) << "a busy file is not given up";
  holder.Reset();
  EXPECT_EQ(RowCount(opener), 2u) << "the next operation opens it, rows intact";

  // A write transaction of another connection holds up this one's writes.
  holder = connect();
  ASSERT_EQ(holder->Execute(TEXT("begin immediate;"), 0), S_OK);
  ASSERT_EQ(holder->Execute(insert(TEXT("C:\\held-too.exe")).c_str(), 0), S_OK);
  std::string log = CaptureLog(kLogError, [&] {
    EXPECT_GE(millisecondsOf([&] { result = opener.ReplaceRow(MakeSummary(2, 2), TEXT("C:\\second.exe")); }), 2900);
  });
  EXPECT_EQ(result, VXDB_E_BUSY);
  ExpectLogStartsWith(log, "!!! [qvbak] update faied:");
  EXPECT_EQ(RowCount(opener), 2u) << "reading goes on meanwhile";
  ASSERT_EQ(holder->Execute(TEXT("commit;"), 0), S_OK);
  EXPECT_EQ(opener.ReplaceRow(MakeSummary(2, 2), TEXT("C:\\second.exe")), S_OK);
  EXPECT_EQ(RowCount(opener), 4u);
}

TEST_F(BackupIndexOpen, ForeignTablesAreReportedAndKept) {
  VXTEST_REQUIRE_SQLITE_TOOL();
  struct Case {
    const char* name;
    const char* table;
    const char* expectedLog;
    const char* message;
  } cases[] = {
      // The index on (md5, crc) cannot be made: the table cannot be set up.
      {"no digest columns", "bakcache(x)", "!!! [qvbak] InitTables faied:", "no such column"},
      // The table is set up, but the replace statement cannot be prepared.
      {"no path column", "bakcache(md5, crc, baktime, level, info)",
       "!!! [qvbak] PrepareStatement faied:", "no column named path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(HostFolder());
    fs::create_directories(HostFolder());
    Sqlite(std::string("create table ") + c.table + ";");
    CBackupIndex index;
    HRESULT result = S_OK;
    std::string log = CaptureLog(kLogError, [&] { result = index.ReplaceRow(MakeSummary(1, 1), TEXT("C:\\x")); });
    EXPECT_EQ(result, VXDB_E_SQL);
    ExpectLogStartsWith(log, c.expectedLog);
    EXPECT_NE(log.find(c.message), std::string::npos) << log;
    EXPECT_TRUE(FilesStartingWith("bakdb.db.damaged").empty());
    EXPECT_EQ(Sqlite("select sql from sqlite_master where name = 'bakcache';"),
              std::string("CREATE TABLE ") + c.table + "\n");
  }
}

TEST_F(BackupIndexOpen, QuarantineFolderRemovedBetweenOperationsIsMadeAgain) {
  WriteOneRow();
  fs::remove_all(HostFolder());
  {
    CBackupIndex index;
    EXPECT_EQ(RowCount(index), 0u) << "a new database file";
    EXPECT_TRUE(fs::exists(HostDatabase()));
  }

  // Also while a connection is open: the row must land in the file that is
  // there now, not in the one that was removed.
  CBackupIndex index;
  ASSERT_EQ(index.ReplaceRow(MakeSummary(1, 1), TEXT("C:\\before.exe")), S_OK);
  std::error_code error;
  fs::remove_all(HostFolder(), error);
  if (error) GTEST_SKIP() << "here an open database file keeps its folder from being removed: " << error.message();
  ASSERT_EQ(index.ReplaceRow(MakeSummary(2, 2), TEXT("C:\\after.exe")), S_OK);
  ExpectOwnerOnly(QuarantineFolder());
  CBackupIndex reader;
  std::list<BackupIndexEntry> rows;
  ASSERT_EQ(reader.ListRows(rows, 10), S_OK);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().path, TEXT("C:\\after.exe"));
  EXPECT_EQ(index.LastInsertedId(), rows.front().id.id);
}

// A database file moved aside while open (as another process sets a damaged
// index aside, companions included) gives way to a new file at the path.
TEST_F(BackupIndexOpen, DatabaseFileMovedAsideWhileOpenGivesWayToANewOne) {
  // With the database module's file check, and without it (a module that
  // lacks the optional interface), when the file is found by name instead.
  for (bool withCheck : {true, false}) {
    SCOPED_TRACE(withCheck ? "with the module's file check" : "by name");
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      fs::remove(HostDatabase() + suffix, ignored);
      fs::remove(HostDatabase() + ".aside" + suffix, ignored);
    }
    ExpectMovedAsideGivesWay(withCheck);
  }
}

void BackupIndexOpen::ExpectMovedAsideGivesWay(bool withCheck) {
  CBackupIndex index;
  ASSERT_EQ(index.ReplaceRow(MakeSummary(1, 1), TEXT("C:\\before.exe")), S_OK);
  if (!withCheck) index.Cache().fileCheck.Reset();
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code error;
    if (!fs::exists(HostDatabase() + suffix)) continue;
    fs::rename(HostDatabase() + suffix, HostDatabase() + ".aside" + suffix, error);
    if (error) GTEST_SKIP() << "here an open database file cannot be renamed: " << error.message();
  }
  ASSERT_EQ(index.ReplaceRow(MakeSummary(2, 2), TEXT("C:\\after.exe")), S_OK);
  CBackupIndex reader;
  std::list<BackupIndexEntry> rows;
  ASSERT_EQ(reader.ListRows(rows, 10), S_OK);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().path, TEXT("C:\\after.exe"));
}

// Damage that only a full read of the table meets must not pass for the end
// of the table, and is set aside like damage found at opening: the next
// operation starts a new index, and the damaged file is kept.
TEST_F(BackupIndexOpen, DamageMetAfterOpeningIsSetAsideForANewIndex) {
  {
    CBackupIndex index;
    for (int i = 0; i < 2000; ++i) {
      WString path = TEXT("C:\\some\\longer\\folder\\name\\file-") + W(std::to_string(i).c_str()) + TEXT(".exe");
      ASSERT_EQ(index.ReplaceRow(MakeSummary(static_cast<BYTE>(i), i), path.c_str()), S_OK);
    }
  }  // closing the last connection moves the log into the database file
  ASSERT_FALSE(fs::exists(HostDatabase() + "-wal"));
  {
    std::fstream file(HostDatabase(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(20 * 4096);
    std::string garbage(30 * 4096, '\xFF');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  uintmax_t damagedSize = fs::file_size(HostDatabase());
  CBackupIndex index;
  std::list<BackupIndexEntry> rows;
  EXPECT_EQ(index.ListRows(rows, 65535), VXDB_E_CORRUPT);
  EXPECT_TRUE(rows.empty());
  std::vector<std::string> aside = FilesStartingWith("bakdb.db.damaged");
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(fs::file_size(HostQuarantine(aside.front())), damagedSize);

  EXPECT_EQ(index.ListRows(rows, 65535), S_OK);
  EXPECT_TRUE(rows.empty());
  ASSERT_EQ(index.ReplaceRow(MakeSummary(1, 1), TEXT("C:\\after.exe")), S_OK);
  EXPECT_EQ(index.ListRows(rows, 65535), S_OK);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(FilesStartingWith("bakdb.db.damaged"), aside);
}

// The engine would follow a link at the index's name, or at a companion's,
// and create or write the index wherever it leads.
TEST_F(BackupIndexOpen, IndexFileThatIsALinkIsRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "links are planted with the host's own calls on the Linux leg";
#endif
  fs::create_directories(Host("outside"));
  std::ofstream(Host("outside/precious")) << "precious";
  struct Case {
    const char* what;
    const char* name;
    const char* target;
  } cases[] = {
      {"dangling link", "bakdb.db", "outside/created"},
      {"link to a file", "bakdb.db", "outside/precious"},
      {"link at the log", "bakdb.db-wal", "outside/created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(HostFolder());
    fs::create_directories(HostFolder());
    fs::create_symlink(Host(c.target), HostQuarantine(c.name));
    CBackupIndex index;
    EXPECT_EQ(ListAny(index), E_ACCESSDENIED);
    EXPECT_EQ(index.ReplaceRow(MakeSummary(1, 1), TEXT("C:\\x")), E_ACCESSDENIED);
    EXPECT_FALSE(fs::exists(Host("outside/created")));
    EXPECT_EQ(ReadHostFile(Host("outside/precious")), "precious");
    EXPECT_TRUE(fs::is_symlink(HostQuarantine(c.name)));
    EXPECT_EQ(FilesStartingWith("bakdb"), std::vector<std::string>{c.name});
  }
}

TEST_F(BackupIndexOpen, QuarantineFolderOfAnotherUserIsNotUsed) {
  fs::create_directories(HostFolder());
  if (!GiveToAnotherUser(HostFolder())) GTEST_SKIP() << "giving a folder to another user needs root";
  CBackupIndex index;
  EXPECT_EQ(ListAny(index), E_ACCESSDENIED);
  EXPECT_EQ(index.ReplaceRow(MakeSummary(1, 1), TEXT("C:\\x")), E_ACCESSDENIED);
  EXPECT_TRUE(fs::is_empty(HostFolder()));
}

TEST_F(BackupIndexOpen, FolderThatCannotBeMadeFailsTheOperation) {
  VXTEST_REQUIRE_FAULTS();
  vxplat::FailNext("CreateDirectoryW", ERROR_ACCESS_DENIED);
  CBackupIndex index;
  EXPECT_EQ(ListAny(index), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(fs::exists(HostFolder()));
}

}  // namespace
}  // namespace Orvane
