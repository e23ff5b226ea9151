// vxdb.dll through its exported factory, on real database files.
#include "vxdb/vxdb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "vxdb/vxdb_loader.h"

namespace {

namespace fs = std::filesystem;

// Gives back one reference instead of deleting the object. A unique_ptr does not call its deleter
// for null, so `object` is not checked.
struct Releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
// Takes over the reference that a factory, Prepare or Query handed out; it adds none of its own.
template <typename T>
using Ref = std::unique_ptr<T, Releaser>;

// An array, so that sizeof counts the terminator: 14 bytes, the same length OpenOn passes as
// strlen plus one.
constexpr char kTag[] = "vault-idx-tag";

// Reads the main database file alone, not the write-ahead log beside it, so recent commits may be
// absent while a connection is open. A file that cannot be opened reads as empty.
std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh folder and a database path in it at which nothing exists yet. The helpers
// build on one another: Opened makes a connection and opens it, Prepared compiles a statement on
// it and Queried runs that statement. They report failures with EXPECT, because they return
// values.
class VxdbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the module its factory pointer is null, and NewConnection would call through it.
    ASSERT_TRUE(module_.Loaded()) << "vxdb.dll must lie beside the test program";
    folder_ = fs::temp_directory_path() / ("vxdb-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder_);
    file_ = folder_ / "bakdb.db";
  }
  // The connections are locals of the test body and are gone by now, so the files are closed
  // before the folder is removed.
  void TearDown() override { fs::remove_all(folder_); }

  // The Windows form of a path below the temporary folder: the system's own
  // temporary folder (which the platform layer answers in Windows form) with
  // the same relative path.
  static WString WindowsPath(const fs::path& path) {
    // GetTempPathW returns the length without the terminator and ends the path with a backslash,
    // so the relative part follows directly: "vxdb-test-7/bakdb.db" is appended as
    // "vxdb-test-7\bakdb.db".
    WCHAR temp[MAX_PATH + 1];
    WString result(temp, GetTempPathW(MAX_PATH + 1, temp));
    for (char c : fs::relative(path, fs::temp_directory_path()).string()) result += c == '/' ? '\\' : c;
    return result;
  }

  Ref<IDbConnection> NewConnection() {
    void* object = nullptr;
    EXPECT_EQ(module_.Create(&IID_IDbConnection, &object), S_OK);
    return Ref<IDbConnection>(static_cast<IDbConnection*>(object));
  }

  HRESULT OpenOn(IDbConnection* connection, const char* tag = kTag) {
    return connection->Open(WindowsPath(file_).c_str(), tag, static_cast<DWORD>(std::strlen(tag) + 1));
  }

  Ref<IDbConnection> Opened(const char* tag = kTag) {
    Ref<IDbConnection> connection = NewConnection();
    EXPECT_EQ(OpenOn(connection.get(), tag), S_OK) << Narrow(connection->LastErrorMessage());
    return connection;
  }

  static Ref<IDbStatement> Prepared(IDbConnection* connection, const WCHAR* sql) {
    IDbStatement* statement = nullptr;
    EXPECT_EQ(connection->Prepare(sql, &statement), S_OK) << Narrow(connection->LastErrorMessage());
    return Ref<IDbStatement>(statement);
  }

  static Ref<IDbResultSet> Queried(IDbStatement* statement) {
    IDbResultSet* result = nullptr;
    EXPECT_EQ(statement->Query(&result), S_OK);
    return Ref<IDbResultSet>(result);
  }

  // The first column of the first row of `sql`, as text.
  static WString QueryText(IDbConnection* connection, const WCHAR* sql, const WCHAR* column) {
    Ref<IDbStatement> statement = Prepared(connection, sql);
    Ref<IDbResultSet> result = Queried(statement.get());
    return result->GetText(column, TEXT("<none>"));
  }

  // For messages and searches: characters beyond ASCII become '?', and null becomes an empty
  // string.
  static std::string Narrow(const WCHAR* text) {
    std::string result;
    for (; text != nullptr && *text != 0; ++text) result += *text < 0x80 ? static_cast<char>(*text) : '?';
    return result;
  }

  // A member, so that the module stays loaded until after the test's local references have been
  // released into its code.
  vxtest::VxdbModule module_;
  fs::path folder_;
  fs::path file_;
};

TEST_F(VxdbTest, FactoryHandsOutConnectionsOnly) {
  static constexpr IID kOther = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  struct Case {
    const IID* iid;
    HRESULT expected;
  } cases[] = {{&IID_IDbConnection, S_OK}, {&IID_IUnknown, S_OK}, {&kOther, E_NOINTERFACE}, {nullptr, E_INVALIDARG}};
  for (const Case& c : cases) {
    // Starts as a non-null marker, so the check below proves that a refused request really writes
    // null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(module_.Create(c.iid, &object), c.expected);
    if (c.expected == S_OK) {
      ASSERT_NE(object, nullptr);
      auto* unknown = static_cast<IUnknown*>(object);
      IDbConnection* again = nullptr;
      // QueryInterface adds a second reference to the object, so the two releases below must
      // return 1 and then 0. A leaked reference inside the factory would show up here.
      EXPECT_EQ(unknown->QueryInterface(IID_IDbConnection, reinterpret_cast<void**>(&again)), S_OK);
      EXPECT_EQ(again->Release(), 1u);
      EXPECT_EQ(unknown->Release(), 0u);
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
  EXPECT_EQ(module_.Create(&IID_IDbConnection, nullptr), E_POINTER);
}

TEST_F(VxdbTest, OpenCreatesTheFileWithWriteAheadLogAndFullSync) {
  ASSERT_FALSE(fs::exists(file_));
  Ref<IDbConnection> connection = Opened();
  EXPECT_TRUE(fs::exists(file_));
  // Both settings are asked on the connection under test, because the synchronous level belongs to
  // a connection and is not stored in the file.
  EXPECT_EQ(QueryText(connection.get(), TEXT("pragma journal_mode;"), TEXT("journal_mode")), TEXT("wal"));
  EXPECT_EQ(QueryText(connection.get(), TEXT("pragma synchronous;"), TEXT("synchronous")), TEXT("2"));  // FULL
  // With nothing to report the message is an empty string, not a null pointer.
  EXPECT_EQ(connection->LastErrorMessage()[0], 0);
}

TEST_F(VxdbTest, FileHasMovedComparesTheOpenFileWithItsPath) {
  Ref<IDbConnection> connection = NewConnection();
  // An interface of its own, so that a database module without it still serves.
  IDbFileCheck* raw = nullptr;
  ASSERT_EQ(connection->QueryInterface(IID_IDbFileCheck, reinterpret_cast<void**>(&raw)), S_OK);
  Ref<IDbFileCheck> check(raw);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(check->QueryInterface(IID_IDbConnection, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(connection.get())) << "both pointers reach one object";
  unknown->Release();
  // Preset to TRUE to show that the call on a closed connection writes FALSE as well as returning
  // its error.
  BOOL moved = TRUE;
  EXPECT_EQ(check->FileHasMoved(&moved), VXDB_E_CLOSED);
  EXPECT_EQ(moved, FALSE);
  EXPECT_EQ(check->FileHasMoved(nullptr), E_POINTER);
  ASSERT_EQ(OpenOn(connection.get()), S_OK);
  ASSERT_EQ(check->FileHasMoved(&moved), S_OK);
  EXPECT_EQ(moved, FALSE);
  std::error_code error;
  fs::rename(file_, folder_ / "aside.db", error);
  // Where the system refuses to rename an open file, the remaining steps cannot be set up.
  if (error) GTEST_SKIP() << "here an open database file cannot be renamed: " << error.message();
  ASSERT_EQ(check->FileHasMoved(&moved), S_OK);
  EXPECT_EQ(moved, TRUE) << "renamed";
  // The path exists again but leads to a different file, so a mere test for existence would
  // wrongly answer FALSE here.
  std::ofstream(file_) << "another file in its place";
  ASSERT_EQ(check->FileHasMoved(&moved), S_OK);
  EXPECT_EQ(moved, TRUE) << "replaced";
  fs::remove(file_);
  fs::rename(folder_ / "aside.db", file_);
  ASSERT_EQ(check->FileHasMoved(&moved), S_OK);
  // The answer is worked out afresh on each call: an earlier TRUE does not stick once the original
  // file is back.
  EXPECT_EQ(moved, FALSE) << "back in place";
  fs::remove(file_);
  ASSERT_EQ(check->FileHasMoved(&moved), S_OK);
  EXPECT_EQ(moved, TRUE) << "removed";
}

TEST_F(VxdbTest, OpenRefusesBadArgumentsAndMissingFolders) {
  Ref<IDbConnection> connection = NewConnection();
  WString path = WindowsPath(file_);
  // One argument is wrong at a time and the rest are valid, so the error can come from nothing
  // else.
  EXPECT_EQ(connection->Open(nullptr, kTag, sizeof kTag), E_INVALIDARG);
  EXPECT_EQ(connection->Open(TEXT(""), kTag, sizeof kTag), E_INVALIDARG);
  EXPECT_EQ(connection->Open(path.c_str(), nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(connection->Open(path.c_str(), kTag, 0), E_INVALIDARG);
  WString missing = WindowsPath(folder_ / "missing" / "bakdb.db");
  // Any failure code will do here; what matters is that opening creates neither the folder nor a
  // file.
  EXPECT_TRUE(FAILED(connection->Open(missing.c_str(), kTag, sizeof kTag)));
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(VxdbTest, TagIsRecordedAsDigestAndCheckedOnEveryOpening) {
  {
    // The inner scope closes the last connection, which moves the log into the main file. Without
    // that the search below might miss a tag still waiting in the log.
    Ref<IDbConnection> connection = Opened("first-tag-one");
    EXPECT_EQ(connection->Execute(TEXT("create table t(x); insert into t values(1);"), 0), S_OK);
  }
  EXPECT_EQ(ReadBytes(file_).find("first-tag-one"), std::string::npos) << "the tag must not be stored in the clear";

  Ref<IDbConnection> connection = NewConnection();
  EXPECT_EQ(OpenOn(connection.get(), "first-tag-one"), S_OK);
  std::string before = ReadBytes(file_);
  // The same object, already open with the right tag, is opened again with another one. The
  // refusal also ends the earlier opening, as the closed error from Prepare shows further down.
  EXPECT_EQ(OpenOn(connection.get(), "other-tag-two"), VXDB_E_WRONG_TAG);
  EXPECT_NE(connection->LastErrorMessage()[0], 0);
  // The message may say that the tag is wrong but must not give away the recorded one.
  EXPECT_EQ(Narrow(connection->LastErrorMessage()).find("first-tag-one"), std::string::npos);
  EXPECT_EQ(ReadBytes(file_), before) << "a refused opening leaves the file alone";

  IDbStatement* statement = reinterpret_cast<IDbStatement*>(1);
  EXPECT_EQ(connection->Prepare(TEXT("select 1;"), &statement), VXDB_E_CLOSED);
  EXPECT_EQ(statement, nullptr);
  // A refused opening does not spoil the object: the right tag opens it again and the data is
  // still there.
  EXPECT_EQ(OpenOn(connection.get(), "first-tag-one"), S_OK);
  EXPECT_EQ(QueryText(connection.get(), TEXT("select x from t;"), TEXT("x")), TEXT("1"));
}

TEST_F(VxdbTest, FilesThatHoldNoSoundDatabaseAreReportedAndLeftAlone) {
  struct Case {
    const char* name;
    std::string content;
    HRESULT expected;
  };
  // A database whose first page (the schema) is overwritten after the header.
  std::string damaged;
  {
    Ref<IDbConnection> connection = Opened();
    ASSERT_EQ(connection->Execute(TEXT("create table t(x); insert into t values(1);"), 0), S_OK);
    // Closing brings the table from the log into the main file, so the copy taken next is a
    // complete database.
    connection.reset();
    damaged = ReadBytes(file_);
    ASSERT_GE(damaged.size(), 4096u);
    // The first 100 bytes are the file header and stay intact. The file is therefore still taken
    // for a database, and the fault is found in the schema page at bytes 100 to 299, which gives
    // the corrupt error rather than the not-a-database one.
    std::memset(&damaged[100], 0xFF, 200);
  }
  Case cases[] = {
      {"text file", "this is a text file, not a database\n", VXDB_E_NOT_A_DATABASE},
      {"damaged schema page", damaged, VXDB_E_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file_);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // Open reads it.
    std::ofstream(file_, std::ios::binary) << c.content;
    Ref<IDbConnection> connection = NewConnection();
    EXPECT_EQ(OpenOn(connection.get()), c.expected);
    EXPECT_NE(connection->LastErrorMessage()[0], 0);
    EXPECT_EQ(ReadBytes(file_), c.content);
  }
}

TEST_F(VxdbTest, BusyDatabaseWaitsForTheTimeoutThenFails) {
  Ref<IDbConnection> holder = Opened();
  ASSERT_EQ(holder->Execute(TEXT("create table t(x);"), 0), S_OK);
  // Opened before the lock is taken, so that the insert alone has to wait for it.
  Ref<IDbConnection> waiter = Opened();
  // The transaction stays open after Execute returns and holds the write lock until the commit
  // below.
  ASSERT_EQ(holder->Execute(TEXT("begin exclusive; insert into t values(1);"), 0), S_OK);

  ASSERT_EQ(waiter->SetBusyTimeout(300), S_OK);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waiter->Execute(TEXT("insert into t values(2);"), 0), VXDB_E_BUSY);
  // A lower bound only, since a loaded machine may take longer. It shows that the waiter kept
  // trying instead of failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_NE(waiter->LastErrorMessage()[0], 0);

  ASSERT_EQ(holder->Execute(TEXT("commit;"), 0), S_OK);
  EXPECT_EQ(waiter->Execute(TEXT("insert into t values(2);"), 0), S_OK);
  // One row from the holder and one from the waiter's second attempt; the attempt that timed out
  // left nothing behind.
  EXPECT_EQ(QueryText(waiter.get(), TEXT("select count(*) as n from t;"), TEXT("n")), TEXT("2"));
}

TEST_F(VxdbTest, OpeningADatabaseHeldExclusivelyFailsAsBusy) {
  Ref<IDbConnection> holder = Opened();
  // In this locking mode the connection keeps its lock after the statement has ended, so no open
  // transaction is needed to block others.
  ASSERT_EQ(holder->Execute(TEXT("pragma locking_mode = exclusive; create table t(x);"), 0), S_OK);
  std::string before = ReadBytes(file_);

  Ref<IDbConnection> second = NewConnection();
  // The timeout is set before Open and must already hold while opening.
  ASSERT_EQ(second->SetBusyTimeout(200), S_OK);
  EXPECT_EQ(OpenOn(second.get()), VXDB_E_BUSY);
  EXPECT_EQ(ReadBytes(file_), before);
}

TEST_F(VxdbTest, ValuesRoundTripThroughBindingsAndNamedColumns) {
  Ref<IDbConnection> connection = Opened();
  ASSERT_EQ(connection->Execute(TEXT("create table t(id integer primary key, txt, i, big, b, n);"), 0), S_OK);
  Ref<IDbStatement> insert =
      Prepared(connection.get(), TEXT("insert into t(txt, i, big, b, n) values(?, ?, ?, ?, ?);"));
  // Holds a character beyond ASCII, one that needs a surrogate pair in UTF-16, and backslashes,
  // which must come back unchanged.
  const WCHAR text[] = TEXT("Zo\u00eb \U0001F600 \\\\?\\C:\\x");
  // Zero bytes at the start, inside and near the end would cut the value short if it were handled
  // as text.
  const unsigned char blob[16] = {0, 1, 2, 0, 0xFF, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0, 15};
  EXPECT_EQ(insert->BindText(1, text), S_OK);
  EXPECT_EQ(insert->BindInt(2, -1), S_OK);
  // The low half comes first: 0xFFFFFFFE and 0x80000001 make 0x80000001FFFFFFFE, which is negative
  // as a signed value. This catches swapped halves and a lost sign.
  EXPECT_EQ(insert->BindInt64(3, 0xFFFFFFFEu, 0x80000001u), S_OK);
  EXPECT_EQ(insert->BindBlob(4, blob, sizeof blob), S_OK);
  // Null text binds a database null, which the loop over the defaults reads back from column n.
  EXPECT_EQ(insert->BindText(5, nullptr), S_OK);
  EXPECT_EQ(insert->BindInt(6, 1), E_INVALIDARG);  // no sixth parameter
  ASSERT_EQ(insert->Execute(0), S_OK);
  EXPECT_EQ(connection->LastInsertRowId(), 1);

  Ref<IDbStatement> select = Prepared(connection.get(), TEXT("select * from t;"));
  Ref<IDbResultSet> row = Queried(select.get());
  ASSERT_FALSE(row->IsEnd());
  // Column names match regardless of case: "TXT" finds txt, and "Big" below finds big.
  EXPECT_EQ(WString(row->GetText(TEXT("TXT"), TEXT(""))), text);
  EXPECT_EQ(row->GetInt(TEXT("i"), 7), -1);
  EXPECT_EQ(row->GetInt64(TEXT("Big"), 0, 0), static_cast<LONGLONG>(0x80000001FFFFFFFEull));
  unsigned char read[16] = {};
  EXPECT_EQ(row->GetBlob(TEXT("b"), read, sizeof read), S_OK);
  EXPECT_EQ(std::memcmp(read, blob, sizeof blob), 0);
  unsigned char small[8];
  std::memset(small, 0xAA, sizeof small);
  EXPECT_EQ(row->GetBlob(TEXT("b"), small, 4), S_OK);  // at most the size given
  EXPECT_EQ(std::memcmp(small, blob, 4), 0);
  // The byte after the four requested ones keeps its filler, so nothing was written past the given
  // size.
  EXPECT_EQ(small[4], 0xAA);

  // Null values and unknown columns give the defaults.
  for (const WCHAR* column : {TEXT("n"), TEXT("nosuch")}) {
    // Compared as bytes, because the string assertion does not take 16-bit characters on every
    // platform.
    EXPECT_STREQ(reinterpret_cast<const char*>(row->GetText(column, TEXT("d"))),
                 reinterpret_cast<const char*>(TEXT("d")));
    EXPECT_EQ(row->GetInt(column, 42), 42);
    // The default is also given low half first: 5 and 1 make 0x100000005.
    EXPECT_EQ(row->GetInt64(column, 5, 1), 0x100000005ll);
    EXPECT_EQ(row->GetBlob(column, read, sizeof read), S_FALSE);
  }
  // Leaving the last row still succeeds; a move from the end returns S_FALSE, and reads there give
  // the default.
  EXPECT_EQ(row->MoveNext(), S_OK);
  EXPECT_TRUE(row->IsEnd());
  EXPECT_EQ(row->MoveNext(), S_FALSE);
  EXPECT_EQ(row->GetInt(TEXT("i"), 9), 9);
}

TEST_F(VxdbTest, ResetClearsBindingsAndEndsEarlierResults) {
  Ref<IDbConnection> connection = Opened();
  ASSERT_EQ(connection->Execute(TEXT("create table t(id integer primary key, v not null);"), 0), S_OK);
  Ref<IDbStatement> insert = Prepared(connection.get(), TEXT("insert into t(v) values(?);"));
  for (int v : {10, 20, 30}) {
    // The statement is reset before it is bound again, because a reset drops the earlier bindings.
    // The rows get the ids 1, 2 and 3, hence v / 10.
    ASSERT_EQ(insert->Reset(), S_OK);
    ASSERT_EQ(insert->BindInt(1, v), S_OK);
    ASSERT_EQ(insert->Execute(0), S_OK);
    EXPECT_EQ(connection->LastInsertRowId(), v / 10);
  }
  ASSERT_EQ(insert->Reset(), S_OK);
  EXPECT_EQ(insert->Execute(0), VXDB_E_CONSTRAINT);  // the binding is gone: v would be null
  EXPECT_NE(connection->LastErrorMessage()[0], 0);

  Ref<IDbStatement> select = Prepared(connection.get(), TEXT("select id, v from t;"));
  Ref<IDbResultSet> rows = Queried(select.get());
  std::vector<int> seen;
  for (; !rows->IsEnd(); rows->MoveNext()) seen.push_back(rows->GetInt(TEXT("v"), 0));
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30}));

  // A second run of the same statement, stopped on its first row so that Reset has something to
  // cut off.
  Ref<IDbResultSet> stale = Queried(select.get());
  ASSERT_FALSE(stale->IsEnd());
  ASSERT_EQ(select->Reset(), S_OK);
  EXPECT_TRUE(stale->IsEnd()) << "a result set reads only while its run lasts";
  EXPECT_EQ(stale->GetInt(TEXT("v"), -5), -5);
}

TEST_F(VxdbTest, QueryIntCountsAndReportsFailuresAsNegative) {
  Ref<IDbConnection> connection = Opened();
  ASSERT_EQ(connection->Execute(TEXT("create table t(m blob, c integer);"), 0), S_OK);
  Ref<IDbStatement> count = Prepared(connection.get(), TEXT("select count(*) from t where m = ? and c = ?"));
  Ref<IDbStatement> insert = Prepared(connection.get(), TEXT("insert into t values(?, ?);"));
  const unsigned char md5[16] = {1, 2, 3};
  for (int i = 0; i < 2; ++i) {
    insert->Reset();
    insert->BindBlob(1, md5, sizeof md5);
    insert->BindInt(2, -1);
    ASSERT_EQ(insert->Execute(0), S_OK);
  }
  count->BindBlob(1, md5, sizeof md5);
  count->BindInt(2, -1);
  EXPECT_EQ(count->QueryInt(), 2);
  // QueryInt ends its run but keeps the bindings, unlike Reset, so the same count can be asked
  // again.
  EXPECT_EQ(count->QueryInt(), 2) << "bindings stay across runs";
  ASSERT_EQ(count->Reset(), S_OK);
  // Both parameters are null after the reset, and comparing with null is never true in SQL, so no
  // row matches.
  EXPECT_EQ(count->QueryInt(), 0);

  Ref<IDbStatement> empty = Prepared(connection.get(), TEXT("select c from t where c = 99;"));
  // No row at all also gives 0, so a caller cannot tell it from a stored zero.
  EXPECT_EQ(empty->QueryInt(), 0);
  ASSERT_EQ(connection->Execute(TEXT("drop table t;"), 0), S_OK);
  // The statement was compiled while the table existed and now fails when run; the failure arrives
  // as a negative number, apart from any count.
  EXPECT_LT(count->QueryInt(), 0);
}

// A run left open would pin this connection's snapshot: other connections'
// commits would stay invisible and the log could never be checkpointed.
TEST_F(VxdbTest, FinishedQueriesReleaseTheirReadTransaction) {
  Ref<IDbConnection> reader = Opened();
  ASSERT_EQ(reader->Execute(TEXT("create table t(x); insert into t values(1); insert into t values(2);"), 0), S_OK);
  Ref<IDbConnection> other = Opened();
  ASSERT_EQ(other->SetBusyTimeout(50), S_OK);  // the checkpoint waits for readers
  // Another connection commits and then tries to move the whole log into the
  // database: that fails while this connection still reads an older snapshot.
  auto checkpointBlocked = [&] {
    EXPECT_EQ(other->Execute(TEXT("insert into t values(0);"), 0), S_OK);
    return QueryText(other.get(), TEXT("pragma wal_checkpoint(truncate);"), TEXT("busy")) != TEXT("0");
  };

  Ref<IDbStatement> count = Prepared(reader.get(), TEXT("select count(*) from t"));
  EXPECT_EQ(count->QueryInt(), 2);
  EXPECT_FALSE(checkpointBlocked()) << "QueryInt";

  Ref<IDbStatement> select = Prepared(reader.get(), TEXT("select x from t;"));
  Ref<IDbResultSet> rows = Queried(select.get());
  ASSERT_FALSE(rows->IsEnd());
  EXPECT_TRUE(checkpointBlocked()) << "a result set on its first row holds a snapshot";
  // The statement itself stays alive, so it is the release of the result set that must end the
  // run.
  rows.reset();  // released before its end
  EXPECT_FALSE(checkpointBlocked()) << "released result set";
  // Two rows from the start and one from each of the three checkpoint attempts.
  EXPECT_EQ(count->QueryInt(), 5) << "the other connection's commits are visible";
}

TEST_F(VxdbTest, ClosingOutlivesStatementsAndResultsInAnyOrder) {
  Ref<IDbConnection> connection = Opened();
  ASSERT_EQ(connection->Execute(TEXT("create table t(x); insert into t values(1);"), 0), S_OK);
  Ref<IDbStatement> select = Prepared(connection.get(), TEXT("select x from t;"));
  Ref<IDbResultSet> rows = Queried(select.get());
  ASSERT_FALSE(rows->IsEnd());

  EXPECT_EQ(connection->Close(), S_OK);
  // Closing ends the result set in the middle of its run: it reads as finished and gives defaults
  // instead of touching the closed database.
  EXPECT_TRUE(rows->IsEnd());
  EXPECT_EQ(rows->GetInt(TEXT("x"), -1), -1);
  EXPECT_EQ(select->Execute(0), VXDB_E_CLOSED);
  // The statement has no parameter, yet the closed error is returned rather than the one for a bad
  // index.
  EXPECT_EQ(select->BindInt(1, 1), VXDB_E_CLOSED);
  // QueryInt passes the error code on as its number, which is negative like other failure codes.
  EXPECT_EQ(select->QueryInt(), VXDB_E_CLOSED);
  IDbResultSet* none = reinterpret_cast<IDbResultSet*>(1);
  EXPECT_EQ(select->Query(&none), VXDB_E_CLOSED);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(connection->Execute(TEXT("select 1;"), 0), VXDB_E_CLOSED);
  // Closing twice is allowed and does nothing more.
  EXPECT_EQ(connection->Close(), S_OK);

  // The same object opens again; its old statement stays closed.
  ASSERT_EQ(OpenOn(connection.get()), S_OK);
  // A statement belongs to the opening it was prepared in; opening the same file again does not
  // revive it.
  EXPECT_EQ(select->Execute(0), VXDB_E_CLOSED);
  Ref<IDbStatement> again = Prepared(connection.get(), TEXT("select x from t;"));
  Ref<IDbResultSet> live = Queried(again.get());
  // The connection goes first; the statement and result keep it alive.
  connection.reset();
  again.reset();
  // The result set holds the last reference by now and must still be able to read its row.
  EXPECT_EQ(live->GetInt(TEXT("x"), 0), 1);
  live.reset();
}

TEST_F(VxdbTest, EngineErrorsAreReportedWithTheirMessage) {
  Ref<IDbConnection> connection = Opened();
  IDbStatement* statement = reinterpret_cast<IDbStatement*>(1);
  EXPECT_EQ(connection->Prepare(TEXT("selec nothing;"), &statement), VXDB_E_SQL);
  EXPECT_EQ(statement, nullptr);
  EXPECT_NE(Narrow(connection->LastErrorMessage()).find("syntax error"), std::string::npos);
  // Text without a statement in it counts as an error, so success from Prepare means there is
  // something to run.
  EXPECT_EQ(connection->Prepare(TEXT("  "), &statement), VXDB_E_SQL);
  EXPECT_EQ(connection->Prepare(nullptr, &statement), E_POINTER);
  EXPECT_EQ(connection->Prepare(TEXT("select 1;"), nullptr), E_POINTER);
  // The statements run one after another with no transaction around them: the table is created and
  // stays, although the insert fails.
  EXPECT_EQ(connection->Execute(TEXT("create table t(x); insert into nosuch values(1);"), 0), VXDB_E_SQL);
  EXPECT_NE(Narrow(connection->LastErrorMessage()).find("nosuch"), std::string::npos);
  EXPECT_EQ(QueryText(connection.get(), TEXT("select count(*) as n from t;"), TEXT("n")), TEXT("0"))
      << "statements before run";
}

}  // namespace
