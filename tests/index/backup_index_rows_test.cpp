// The index table through CBackupIndex, against the real vxdb.dll and a real
// database file: rows written, replaced, listed, read, counted and deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <list>
#include <thread>

#include "index/backup_index.h"
#include "index/index_test_support.h"

namespace Orvane {
namespace {

namespace fs = std::filesystem;
using vxtest::ExpectSameSummary;

// Puts rows into a real index file through CBackupIndex and checks them twice over, through its
// own methods and through SQL run on the same file. Replace writes a row and returns its id, which
// the tests then hand to GetRow and DeleteRow. Some tests open a second CBackupIndex on the file
// to tell apart what lives there, the rows and the highest id given out, from what belongs to one
// object, the id of its last written row. Others plant tables, triggers or statements to reach
// states that the methods alone do not produce.
class BackupIndexRows : public vxtest::IndexTest {
 protected:
  // Returns whatever was read even when the call failed, so callers check the size or know of a
  // row before they use front().
  std::list<BackupIndexEntry> List(CBackupIndex& index, INT limit = 65535) {
    std::list<BackupIndexEntry> rows;
    EXPECT_EQ(index.ListRows(rows, limit), S_OK);
    return rows;
  }
  LONGLONG Replace(CBackupIndex& index, const BackupSummary& summary, const WCHAR* path) {
    // Without the lock, another thread's ReplaceRow could come between the two calls, and its id
    // would be returned for this path.
    ScopedLock hold(index.Lock());
    EXPECT_EQ(index.ReplaceRow(summary, path), S_OK);
    return index.LastInsertedId();
  }
};

TEST_F(BackupIndexRows, FirstUseCreatesTheFolderAndAnEmptyOwnerOnlyIndex) {
  CBackupIndex index;
  // Starts with one entry, so an empty list afterwards shows that ListRows cleared it.
  std::list<BackupIndexEntry> rows(1);
  EXPECT_EQ(index.ListRows(rows, 1), S_OK);
  EXPECT_TRUE(rows.empty());

  EXPECT_FALSE(fs::exists(HostCommonAppData("Vrad")));
  ASSERT_TRUE(fs::exists(HostDatabase()));
  ExpectOwnerOnly(QuarantineFolder());
  // The prefix also takes in the companions SQLite keeps beside the database, such as -wal and
  // -shm, while the index is open.
  for (const std::string& name : FilesStartingWith("bakdb.db")) {
    SCOPED_TRACE(name);
    ExpectOwnerOnly(InQuarantine(name.c_str()));
  }
}

TEST_F(BackupIndexRows, RowsComeBackAsTheyWereWritten) {
  CBackupIndex index;
  const WString longName(63, 'N');
  // Holds a letter outside ASCII and a character beyond the 16-bit range, which UTF-16 stores as
  // two units.
  const WCHAR unicodePath[] = TEXT("C:\\Users\\Zo\u00eb\\\U0001F600.exe");
  // The rows cover the ends of the ranges: crc values with the top bit set, a negative and the
  // largest level, an empty and a 63-character name, and times of zero and with high bits set.
  struct Case {
    const WCHAR* path;
    BackupSummary summary;
  } cases[] = {
      {TEXT("C:\\a\\evil.exe"), MakeSummary(1, 0x12345678)},
      {unicodePath, MakeSummary(0, 0xFFFFFFFF, longName.c_str(), -5, 0xFFFFFFFF00000001ull)},  // crc with all bits set
      {TEXT("\\\\?\\d:\\x"), MakeSummary(200, 0x80000000, TEXT(""), 0x7FFFFFFF, 0)},
  };
  std::vector<LONGLONG> ids;
  for (const Case& c : cases) ids.push_back(Replace(index, c.summary, c.path));
  EXPECT_TRUE(ids[0] > 0 && ids[0] < ids[1] && ids[1] < ids[2]);

  std::list<BackupIndexEntry> rows = List(index);
  ASSERT_EQ(rows.size(), 3u);
  auto row = rows.begin();
  // The list comes in ascending id, which is the order of writing, so row i belongs to case i.
  for (size_t i = 0; i < 3; ++i, ++row) {
    SCOPED_TRACE(i);
    EXPECT_EQ(row->id.size, 16u);
    EXPECT_EQ(row->id.reserved, 0u);
    EXPECT_EQ(row->id.id, ids[i]) << "ascending ids";
    EXPECT_EQ(row->path, cases[i].path);
    ExpectSameSummary(row->summary, cases[i].summary);

    BackupSummary read;
    InitBackupSummary(read);
    read.hash_flag = 0xAB;  // the caller's; not the index's to change
    WString path;
    EXPECT_EQ(index.GetRow(MakeId(ids[i]), read, path), S_OK);
    EXPECT_EQ(path, cases[i].path);
    // Taking over the caller's flag lets the whole summary be compared at once.
    BackupSummary expected = cases[i].summary;
    expected.hash_flag = 0xAB;
    ExpectSameSummary(read, expected);
  }
  // The crc is kept as a signed 32-bit integer: all bits set is -1.
  const char* storedCrc[] = {"305419896", "-1", "-2147483648"};
  // Asking in SQL checks the stored number itself, before GetRow turns it back into an unsigned
  // crc: 0x80000000 must be found as -2147483648. The count is 1 only if that very id holds it.
  for (size_t i = 0; i < 3; ++i) {
    std::string sql =
        "select count(*) from bakcache where id = " + std::to_string(ids[i]) + " and crc = " + storedCrc[i];
    EXPECT_EQ(QueryIndex(W(sql.c_str())), 1) << storedCrc[i];
  }
}

TEST_F(BackupIndexRows, SamePathAndContentReplaceTheRowWithANewId) {
  CBackupIndex index;
  BackupSummary summary = MakeSummary(7, 0xABCDEF01);
  LONGLONG first = Replace(index, summary, TEXT("C:\\x.exe"));
  // The level is not part of unique(path, md5, crc), so the next write still collides with the
  // first row and takes its place.
  summary.level = 9;
  LONGLONG second = Replace(index, summary, TEXT("C:\\x.exe"));
  EXPECT_GT(second, first);

  std::list<BackupIndexEntry> rows = List(index);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().id.id, second);
  EXPECT_EQ(rows.front().summary.level, 9);
  BackupSummary read;
  InitBackupSummary(read);
  WString path;
  // The old id is gone with its row; it does not lead to the replacement.
  EXPECT_EQ(index.GetRow(MakeId(first), read, path), E_FAIL);
}

// A retried removal by id must never meet another backup: ids only grow,
// whatever was deleted, and also on a new connection to the file.
TEST_F(BackupIndexRows, IdsAreNeverGivenTwice) {
  CBackupIndex index;
  LONGLONG a = Replace(index, MakeSummary(1, 1), TEXT("C:\\a.exe"));
  LONGLONG b = Replace(index, MakeSummary(2, 2), TEXT("C:\\b.exe"));
  // Removes the row with the largest id. SQLite by itself gives the largest id in use plus one, so
  // with a = 1 and b = 2 the next row would be 2 again.
  ASSERT_EQ(index.DeleteRow(MakeId(b)), S_OK);
  LONGLONG c = Replace(index, MakeSummary(3, 3), TEXT("C:\\c.exe"));
  EXPECT_GT(c, b) << "the removed top id comes not back";
  ASSERT_EQ(index.DeleteRow(MakeId(a)), S_OK);
  ASSERT_EQ(index.DeleteRow(MakeId(c)), S_OK);
  ASSERT_TRUE(List(index).empty());
  // The table is empty now, so the next id can only come from a mark kept in the file, not from
  // the rows or from the first object.
  CBackupIndex reopened;
  LONGLONG d = Replace(reopened, MakeSummary(4, 4), TEXT("C:\\d.exe"));
  EXPECT_GT(d, c) << "an emptied index, opened again";
}

// An index written by an earlier version has no high-water mark: it gets one,
// from its largest id, and rows that such a version goes on removing raise it.
TEST_F(BackupIndexRows, IndexOfAnEarlierVersionGetsTheHighWaterMark) {
  VXTEST_REQUIRE_SQLITE_TOOL();
  // No index has been opened yet to make the folder, and the tool needs it for its file.
  fs::create_directories(HostFolder());
  // Leaves a gap between ids 1 and 7, so that the largest id and the number of rows differ. There
  // is no bakcache_ids table yet.
  Sqlite(
      "create table bakcache(  id           integer primary key,  path         varchar not null,  md5          "
      "blog    not null,  crc          integer not null,  baktime      integer not null,  level        integer "
      "not null,  info         varchar not null,  unique(path, md5, crc));"
      "insert into bakcache values(1, 'C:\\a', x'00', 1, 1, 1, 't');"
      "insert into bakcache values(7, 'C:\\b', x'00', 2, 1, 1, 't');");
  CBackupIndex index;
  LONGLONG next = Replace(index, MakeSummary(1, 1), TEXT("C:\\c.exe"));
  EXPECT_EQ(next, 8);
  // Still 7 although row 8 is in: writing a row does not raise the mark, removing the top one
  // does.
  EXPECT_EQ(Sqlite("select high from bakcache_ids;"), "7\n");
  ASSERT_EQ(index.DeleteRow(MakeId(next)), S_OK);
  EXPECT_EQ(Sqlite("select high from bakcache_ids;"), "8\n") << "the largest row went";
  // An earlier version writes and removes with its own statements; the one
  // that gives the largest id in use plus one gives 8 again (that cannot be
  // helped), but its removal of the top row is recorded.
  Sqlite(
      "replace into bakcache(path, md5, crc, baktime, level, info) values('C:\\old', x'01', 1, 1, 1, 't');"
      "replace into bakcache(path, md5, crc, baktime, level, info) values('C:\\old2', x'01', 1, 1, 1, 't');"
      "delete from bakcache where id = 9;");
  // The removal ran outside CBackupIndex, so it is the database file itself that records it.
  EXPECT_EQ(Sqlite("select high from bakcache_ids;"), "9\n");
  // The largest row is 8 and the mark is 9; the new id is one above the greater of the two.
  EXPECT_EQ(Replace(index, MakeSummary(2, 2), TEXT("C:\\d.exe")), 10);
  ASSERT_EQ(index.DeleteRow(MakeId(1)), S_OK);
  EXPECT_EQ(Sqlite("select high from bakcache_ids;"), "9\n") << "a lower row's removal writes nothing";
  EXPECT_EQ(Sqlite("select count(*) from bakcache_ids;"), "1\n") << "set up once";
  CBackupIndex again;
  // Row 10 is in use and above the mark of 9, so this time the rows decide.
  EXPECT_EQ(Replace(again, MakeSummary(3, 3), TEXT("C:\\e.exe")), 11);
}

TEST_F(BackupIndexRows, LastInsertedIdNamesOnlyRowsThisObjectWrote) {
  CBackupIndex index;
  EXPECT_EQ(index.LastInsertedId(), 0) << "a new index: the database module's own rows do not count";
  LONGLONG written = Replace(index, MakeSummary(1, 1), TEXT("C:\\a.exe"));
  EXPECT_GT(written, 0);
  // A command that fails after its row went in, as one does on a full disk:
  // here a trigger refuses the row.
  EXPECT_EQ(QueryIndex(TEXT("create trigger refuse after insert on bakcache when new.level = 666 ")
                           TEXT("begin select raise(abort, 'refused'); end;")),
            0);
  // The abort undoes the row after it was inserted. The id must stay that of the last row that was
  // kept, or a caller would be given one that leads nowhere.
  EXPECT_NE(index.ReplaceRow(MakeSummary(2, 2, TEXT("Refused"), 666), TEXT("C:\\b.exe")), S_OK);
  EXPECT_EQ(index.LastInsertedId(), written);
  EXPECT_EQ(List(index).size(), 1u);
  // The file holds a row, but the id belongs to the object that wrote it.
  CBackupIndex other;  // the same file, no row written by this object
  EXPECT_EQ(other.LastInsertedId(), 0);
}

TEST_F(BackupIndexRows, ArchiveRowsAreCountedByMd5AndCrc) {
  CBackupIndex index;
  BackupSummary summary = MakeSummary(7, 0xFFFFFFFF);
  LONGLONG a = Replace(index, summary, TEXT("C:\\one.exe"));
  LONGLONG b = Replace(index, summary, TEXT("C:\\two.exe"));
  // Same crc with another md5; a count by crc alone would give 3 below.
  Replace(index, MakeSummary(8, 0xFFFFFFFF), TEXT("C:\\other.exe"));

  EXPECT_EQ(index.CountArchiveRows(summary.md5, summary.crc32), 2);
  // Differs from the stored crc in the top bit alone, so a comparison that dropped the sign would
  // wrongly match.
  EXPECT_EQ(index.CountArchiveRows(summary.md5, 0x7FFFFFFF), 0);
  EXPECT_EQ(index.DeleteRow(MakeId(a)), S_OK);
  EXPECT_EQ(index.CountArchiveRows(summary.md5, summary.crc32), 1);
  // Removing an id again succeeds, so a removal can be repeated without harm.
  EXPECT_EQ(index.DeleteRow(MakeId(a)), S_OK) << "an id that no row has";
  EXPECT_EQ(index.DeleteRow(MakeId(b)), S_OK);
  EXPECT_EQ(index.CountArchiveRows(summary.md5, summary.crc32), 0);
  BackupSummary read;
  InitBackupSummary(read);
  WString path;
  EXPECT_EQ(index.GetRow(MakeId(b), read, path), E_FAIL);
  EXPECT_EQ(List(index).size(), 1u);
}

// A statement whose parameters cannot be bound must not run: here each field
// holds a statement without parameters, which would act on every row.
TEST_F(BackupIndexRows, BindingsThatFailStopTheOperation) {
  CBackupIndex index;
  BackupSummary summary = MakeSummary(4, 4);
  LONGLONG kept = Replace(index, summary, TEXT("C:\\kept.exe"));
  Replace(index, MakeSummary(5, 5), TEXT("C:\\other.exe"));
  BackupSummary read;
  WString path;
  std::list<BackupIndexEntry> rows;
  struct Case {
    const char* operation;
    // A pointer to member lets the loop swap the cached statement that belongs to each operation.
    ComPtr<IDbStatement> CDBConBackupCache::*field;
    const WCHAR* sql;
    // CountArchiveRows returns a count or a failure code in one LONGLONG; the cast brings the code
    // back to an HRESULT.
    std::function<HRESULT()> run;
  } cases[] = {
      {"ReplaceRow", &CDBConBackupCache::replaceStatement,
       TEXT("replace into bakcache(path, md5, crc, baktime, level, info) values('p', x'00', 1, 1, 1, 'i');"),
       [&] { return index.ReplaceRow(summary, TEXT("C:\\new.exe")); }},
      {"ListRows", &CDBConBackupCache::listStatement, TEXT("select * from bakcache;"),
       [&] { return index.ListRows(rows, 1); }},
      {"GetRow", &CDBConBackupCache::rowByIdStatement, TEXT("select * from bakcache;"),
       [&] { return index.GetRow(MakeId(12345), read, path); }},
      {"DeleteRow", &CDBConBackupCache::deleteStatement, TEXT("delete from bakcache;"),
       [&] { return index.DeleteRow(MakeId(kept)); }},
      {"CountArchiveRows", &CDBConBackupCache::countStatement, TEXT("select count(*) from bakcache"),
       [&] { return static_cast<HRESULT>(index.CountArchiveRows(summary.md5, 0x7777)); }},
  };
  ASSERT_EQ(index.EnsureOpen(), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // The operations reuse a statement that is already prepared, so the one planted here is what
    // the next call tries to bind.
    ASSERT_EQ(index.Cache().PrepareStatement(c.sql, index.Cache().*c.field), S_OK);
    InitBackupSummary(read);
    EXPECT_EQ(c.run(), E_INVALIDARG);  // the parameter does not exist
    EXPECT_TRUE(rows.empty());
    // Both rows must still be there: the planted delete would leave 0, and the planted replace
    // would make 3.
    EXPECT_EQ(QueryIndex(TEXT("select count(*) from bakcache;")), 2);
  }
}

TEST_F(BackupIndexRows, ListHonoursItsLimitAndReplacesTheList) {
  CBackupIndex index;
  std::vector<LONGLONG> ids;
  for (BYTE i = 0; i < 3; ++i)
    ids.push_back(Replace(index, MakeSummary(i, i), (TEXT("C:\\f") + WString(1, 'a' + i)).c_str()));
  // Five old entries against a limit of two: a list that was added to would hold seven.
  std::list<BackupIndexEntry> rows(5);
  ASSERT_EQ(index.ListRows(rows, 2), S_OK);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.front().id.id, ids[0]);
  EXPECT_EQ(rows.back().id.id, ids[1]);
  EXPECT_EQ(rows.front().summary.size, sizeof(BackupSummary));
  EXPECT_EQ(List(index, 1).front().id.id, ids[0]) << "the expiry step reads the oldest row";
}

TEST_F(BackupIndexRows, ThreatNamesAreKeptToSixtyThreeCharacters) {
  CBackupIndex index;
  BackupSummary summary = MakeSummary(1, 1);
  // Fills the field to its last element, so the index has to find the end by the field's size.
  for (WCHAR& c : summary.trojan_name) c = 'T';  // no terminator in the caller's field
  LONGLONG id = Replace(index, summary, TEXT("C:\\a"));
  EXPECT_EQ(QueryIndex(TEXT("select length(info) from bakcache;")), 63);

  // A longer name written by another program comes back cut and terminated.
  EXPECT_EQ(QueryIndex(W(("update bakcache set info = '" + std::string(100, 'L') + "';").c_str())), 0);
  BackupSummary read;
  InitBackupSummary(read);
  WString path;
  ASSERT_EQ(index.GetRow(MakeId(id), read, path), S_OK);
  // Building a string from the pointer stops at the terminator, so 63 characters show both the cut
  // and the ending.
  EXPECT_EQ(WString(read.trojan_name), WString(63, 'L'));
  // ListRows must cut the name as GetRow does.
  EXPECT_EQ(WString(List(index).front().summary.trojan_name), WString(63, 'L'));
}

TEST_F(BackupIndexRows, ReplaceWithoutPathIsRefusedBeforeAnythingElse) {
  CBackupIndex index;
  EXPECT_EQ(index.ReplaceRow(MakeSummary(1, 1), nullptr), E_INVALIDARG);
  // First use makes the folder, so its absence shows that the path was checked before the index
  // was opened.
  EXPECT_FALSE(fs::exists(HostFolder()));
}

TEST_F(BackupIndexRows, SqliteToolReadsTheIndex) {
  VXTEST_REQUIRE_SQLITE_TOOL();
  CBackupIndex index;
  // The first argument is the first md5 byte and the rest count up from it, A0 to AF. The crc
  // 0xDEADBEEF is 3735928559, less 4294967296 gives the -559038737 read below.
  Replace(index, MakeSummary(0xA0, 0xDEADBEEF, TEXT("Worm.X"), 40, 0x0102030405060708ull), TEXT("C:\\w.exe"));
  EXPECT_EQ(Sqlite("select id, path, hex(md5), crc, baktime, level, info from bakcache;"),
            "1|C:\\w.exe|A0A1A2A3A4A5A6A7A8A9AAABACADAEAF|-559038737|72623859790382856|40|Worm.X\n");
  // The stored text is compared letter for letter, spaces included, so any change to the create
  // statement shows up here.
  EXPECT_EQ(Sqlite("select sql from sqlite_master where name = 'bakcache';"),
            "CREATE TABLE bakcache(  id           integer primary key,  path         varchar not null,  md5          "
            "blog    not null,  crc          integer not null,  baktime      integer not null,  level        integer "
            "not null,  info         varchar not null,  unique(path, md5, crc))\n");
  // Counting one archive's rows reads the index, not the table.
  EXPECT_NE(Sqlite("explain query plan select count(*) from bakcache where md5 = x'00' and crc = 1")
                .find("COVERING INDEX bakcache_md5_crc"),
            std::string::npos);
  // SQLite keeps this mode in the file, which is why another program sees it.
  EXPECT_EQ(Sqlite("pragma journal_mode;"), "wal\n");
}

// The lock lets a caller hold it across writing a row and reading its id.
TEST_F(BackupIndexRows, EachThreadLearnsTheIdOfItsOwnRow) {
  CBackupIndex index;
  constexpr int kThreads = 4;
  constexpr int kRowsPerThread = 20;
  // Sized before the threads start, so each appends to its own inner vector and the outer one
  // never moves.
  std::vector<std::vector<std::pair<LONGLONG, WString>>> written(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is taken by value because the loop goes on changing it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRowsPerThread; ++i) {
        // Thread and row letters make every path different, so no write replaces another's row.
        WString path = TEXT("C:\\t") + WString(1, 'a' + t) + TEXT("\\") + WString(1, 'a' + i);
        written[t].emplace_back(Replace(index, MakeSummary(static_cast<BYTE>(t), i), path.c_str()), path);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& rows : written) {
    for (const auto& [id, path] : rows) {
      BackupSummary read;
      InitBackupSummary(read);
      WString stored;
      ASSERT_EQ(index.GetRow(MakeId(id), read, stored), S_OK);
      // An id picked up from another thread's write would lead to that thread's path.
      EXPECT_EQ(stored, path);
    }
  }
  // Four threads with 20 rows each leave 80, none lost or replaced.
  EXPECT_EQ(List(index).size(), static_cast<size_t>(kThreads * kRowsPerThread));
}

}  // namespace
}  // namespace Orvane
