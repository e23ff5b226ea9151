/*
 * Gives the store tests a fixture with a live store object, and helpers that work on it from two
 * sides. Backups and listings go through the store's public interfaces, as a caller would use
 * them. Other helpers go beneath it: they write index rows directly, list the quarantine folder,
 * or unpack an archive to see what it really holds. Most helpers report a failure through EXPECT
 * and still return a value, so a test may run on after one has failed.
 */
#include "store/store_test_support.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/settings.h"
#include "record/records.h"
#include "store/archive_naming.h"

namespace vxtest {

void StoreTest::SetUp() {
  QuarantineTest::SetUp();
  // A skip in the base class returns only from its own SetUp, so it has to be checked here before
  // a store is made.
  if (IsSkipped()) return;
  store_ = NewStore();
  ASSERT_TRUE(store_);
}

void StoreTest::TearDown() {
  // The store goes first, so that it is no longer held when the base class takes down what it set
  // up.
  store_.Reset();
  QuarantineTest::TearDown();
}

Orvane::ComPtr<IQVFileBackup> StoreTest::NewStore() {
  Orvane::ComPtr<IQVFileBackup> store;
  EXPECT_EQ(QVBakCreateObject(IID_IQVFileBackup, reinterpret_cast<void**>(store.Put()), 0), S_OK);
  return store;
}

Orvane::ComPtr<IQVFileBackupFinder> StoreTest::FinderOf(IQVFileBackup* store) {
  Orvane::ComPtr<IQVFileBackupFinder> finder;
  EXPECT_EQ(store->QueryInterface(IID_IQVFileBackupFinder, reinterpret_cast<void**>(finder.Put())), S_OK);
  return finder;
}

BackupRequest StoreTest::Request(const char* threat, LONG level) {
  BackupRequest request = {};
  request.size = sizeof request;
  // Copies at most 63 characters, and the zeroed request supplies the terminator. Each char is
  // simply widened, so threat names should be plain ASCII.
  for (size_t i = 0; threat[i] != 0 && i < 63; ++i) request.trojan_name[i] = static_cast<WCHAR>(threat[i]);
  request.level = level;
  return request;
}

LONGLONG StoreTest::BackUp(const WString& path, BackupRecord* record) {
  BackupRequest request = Request();
  BackupId id = {sizeof(BackupId), 0, 0};
  EXPECT_EQ(store_->Backup(path.c_str(), &request, &id, record), S_OK) << Narrow(path);
  return id.id;
}

// Walks a whole enumeration of the given store, or of store_ when it is null. Each path is a BSTR
// that the caller owns, so it is copied by its length and freed before the next one is asked for.
std::vector<Listed> StoreTest::List(IQVFileBackup* store) {
  auto finder = FinderOf(store != nullptr ? store : store_.Get());
  std::vector<Listed> listed;
  BackupId id = {sizeof(BackupId), 0, 0};
  BackupSummary summary = {};
  BSTR path = nullptr;
  for (BOOL found = finder->FindFirst(&id, &summary, &path); found; found = finder->FindNext(&id, &summary, &path)) {
    listed.push_back({id.id, summary, WString(path, SysStringLen(path))});
    SysFreeString(path);
    path = nullptr;
  }
  return listed;
}

std::vector<LONGLONG> StoreTest::ListedIds(IQVFileBackup* store) {
  std::vector<LONGLONG> ids;
  for (const Listed& entry : List(store)) ids.push_back(entry.id);
  return ids;
}

WString StoreTest::ArchiveOf(const BackupRecord& record) const { return ArchiveOf(record.md5, record.crc32); }

// Only composes the path and touches nothing on disk, so it also serves for archives that a test
// has deleted.
WString StoreTest::ArchiveOf(const BYTE (&md5)[16], DWORD crc32) const {
  WString path = QuarantineFolder();
  path += TEXT("\\");
  path += Orvane::ArchiveName(md5, crc32);
  return path;
}

std::vector<std::string> StoreTest::QuarantineFiles() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(HostQuarantine(), error)) {
    std::string name = entry.path().filename().string();
    // The prefix test also leaves out the database's companions, such as bakdb.db-wal. A folder
    // that cannot be opened gives an empty list.
    if (name.rfind("bakdb.db", 0) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Adds rows that point at the archive of an existing backup. The lock is held over one transaction
// for the whole batch, and the number in each path keeps the rows distinct. Without timeOf the
// backup time is zero.
void StoreTest::AddSharingRows(const BackupRecord& record, int count, const std::function<ULONGLONG(int)>& timeOf) {
  Orvane::CBackupIndex index;
  BackupSummary summary;
  Orvane::InitBackupSummary(summary);
  std::memcpy(summary.md5, record.md5, 16);
  summary.crc32 = record.crc32;
  Orvane::ScopedLock hold(index.Lock());
  ASSERT_EQ(index.Begin(), S_OK);
  for (int i = 0; i < count; ++i) {
    ULONGLONG time = timeOf ? timeOf(i) : 0;
    summary.backup_time = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    ASSERT_EQ(index.ReplaceRow(summary, (Win("many\\") + W(std::to_string(i).c_str())).c_str()), S_OK);
  }
  ASSERT_EQ(index.Commit(), S_OK);
}

// Changes a row's time by deleting it and inserting it again with the same digests and path. The
// row may get a new id, so callers must go on with the returned one. That id is read while the
// lock is still held, before another writer can insert.
LONGLONG StoreTest::SetBackupTime(LONGLONG id, ULONGLONG fileTime) {
  Orvane::CBackupIndex index;
  BackupId key = {sizeof(BackupId), 0, id};
  BackupSummary summary;
  Orvane::InitBackupSummary(summary);
  WString path;
  EXPECT_EQ(index.GetRow(key, summary, path), S_OK);
  EXPECT_EQ(index.DeleteRow(key), S_OK);
  summary.backup_time.dwLowDateTime = static_cast<DWORD>(fileTime);
  summary.backup_time.dwHighDateTime = static_cast<DWORD>(fileTime >> 32);
  Orvane::ScopedLock hold(index.Lock());
  EXPECT_EQ(index.ReplaceRow(summary, path.c_str()), S_OK);
  return index.LastInsertedId();
}

ULONGLONG StoreTest::Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return Orvane::FileTimeValue(now);
}

// A failure comes back as a text in brackets, so a comparison with the expected content fails and
// shows the reason.
std::string StoreTest::ArchivedContent(const WString& archivePath) {
  Orvane::ComPtr<IQVUnzip> reader;
  EXPECT_EQ(QVBakCreateObject(IID_IQVUnzip, reinterpret_cast<void**>(reader.Put()), 0), S_OK);
  std::string password = Orvane::ArchivePassword();
  if (reader->Open(archivePath.c_str(), password.c_str()) != S_OK) return "(cannot open)";
  if (!reader->FindFirst(TEXT("pack.ovzip"))) return "(no pack.ovzip)";
  std::string content;
  char buffer[65536];
  for (;;) {
    HRESULT result = reader->ExtractToBuffer(buffer, sizeof buffer, nullptr);
    if (FAILED(result)) return "(extraction failed)";
    ULONGLONG size = 0;
    reader->GetItemSize(&size);
    // The last piece rarely fills the buffer, so the item's size decides how much of it counts:
    // 150000 bytes arrive as 65536, 65536 and 18928. A success code other than S_OK means that
    // more is to come.
    content.append(buffer, std::min<size_t>(sizeof buffer, static_cast<size_t>(size - content.size())));
    if (result == S_OK) break;
  }
  return content;
}

}  // namespace vxtest
