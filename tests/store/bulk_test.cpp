// Removing every backup, expiring old ones, and the cap on their number.
#include <gtest/gtest.h>

#include <cstring>

#include "path/path.h"
#include "store/archive_naming.h"
#include "store/file_backup.h"
#include "store/store_test_support.h"

namespace vxtest {
namespace {

class Bulk : public StoreTest {};

TEST_F(Bulk, RemoveAllTakesRowsAndSharedArchives) {
  EXPECT_EQ(store_->RemoveAll(), S_OK) << "an empty index";
  EXPECT_EQ(store_->Purge(), S_OK);
  PutFile(Win("a\\x.exe"), "shared");
  PutFile(Win("b\\x.exe"), "shared");
  PutFile(Win("c\\y.exe"), "other");
  PutFile(Win("d\\z.exe"), "orphaned");
  BackUp(Win("a\\x.exe"));
  BackUp(Win("b\\x.exe"));
  BackUp(Win("c\\y.exe"));
  BackupRecord orphan;
  // The backup runs inside this initializer and also fills orphan, whose archive is deleted next.
  // That leaves a row without an archive, which the finder passes over.
  BackupId unseen = {sizeof(BackupId), 0, BackUp(Win("d\\z.exe"), &orphan)};
  ASSERT_TRUE(DeleteFileW(ArchiveOf(orphan).c_str()));

  // The caller's own enumeration is not disturbed.
  auto finder = FinderOf(store_.Get());
  BackupId cursor = {sizeof(BackupId), 0, 0};
  // The enumeration is started before RemoveAll, so the store has to use a cursor of its own and
  // cope with one that is already open.
  ASSERT_TRUE(finder->FindFirst(&cursor, nullptr, nullptr));
  EXPECT_EQ(store_->RemoveAll(), S_OK);
  EXPECT_TRUE(finder->FindNext(&cursor, nullptr, nullptr) == FALSE) << "their archives are gone";
  EXPECT_TRUE(QuarantineFiles().empty());
  // GetSummary answers from the row alone, so it still works without an archive and proves that
  // RemoveAll left this row in place.
  EXPECT_EQ(finder->GetSummary(&unseen, nullptr, nullptr), S_OK) << "a row the finder skips stays";
}

// A retried "remove 2" must not take another backup: no id comes back after
// Remove, RemoveAll or Purge.
TEST_F(Bulk, IdsAreNotReusedAfterRemoval) {
  for (const char* name : {"a.exe", "b.exe", "c.exe", "d.exe", "e.exe"}) PutFile(Win(name), name);
  LONGLONG a = BackUp(Win("a.exe"));
  LONGLONG b = BackUp(Win("b.exe"));
  BackupId removed = {sizeof(BackupId), 0, b};
  ASSERT_EQ(store_->Remove(&removed), S_OK);
  LONGLONG c = BackUp(Win("c.exe"));
  EXPECT_GT(c, b);
  EXPECT_EQ(store_->Remove(&removed), E_FAIL) << "the retried removal finds nothing";
  EXPECT_EQ(ListedIds(), (std::vector<LONGLONG>{a, c}));

  ASSERT_EQ(store_->RemoveAll(), S_OK);
  LONGLONG d = BackUp(Win("d.exe"));
  EXPECT_GT(d, c);
  SetBackupTime(d, Now() - 40 * kDay);
  ASSERT_EQ(store_->Purge(), S_OK);
  ASSERT_TRUE(ListedIds().empty());
  store_ = NewStore();
  EXPECT_GT(BackUp(Win("e.exe")), d + 1) << "after Purge (SetBackupTime gave d's row the id d + 1)";
}

TEST_F(Bulk, PurgeRemovesWhatLeftTheRetentionWindow) {
  // Backups dated ahead were made under a clock that has since gone back:
  // they stay until the clock has aged them.
  const char* names[] = {"old.exe", "ahead.exe", "years-ahead.exe", "recent.exe", "now.exe"};
  ULONGLONG times[] = {Now() - 31 * kDay, Now() + 31 * kDay, Now() + 3650 * kDay, Now() - 29 * kDay, Now()};
  std::vector<LONGLONG> ids;
  for (int i = 0; i < 5; ++i) {
    PutFile(Win(names[i]), names[i]);
    ids.push_back(BackUp(Win(names[i])));
  }
  for (int i = 0; i < 5; ++i) ids[i] = SetBackupTime(ids[i], times[i]);
  EXPECT_EQ(store_->Purge(), S_OK);
  EXPECT_EQ(ListedIds(), (std::vector<LONGLONG>{ids[1], ids[2], ids[3], ids[4]}));
  EXPECT_EQ(QuarantineFiles().size(), 4u);
}

TEST_F(Bulk, PurgeKeepsTheNewestTenThousand) {
  PutFile(Win("x.exe"), "x");
  BackupRecord record;
  BackUp(Win("x.exe"), &record);
  // 10,003 more rows, the first three the oldest, sharing the archive.
  // Half the rest dated ahead of the clock: kept by age, but counted.
  ULONGLONG base = Now() - 20 * kDay;
  AddSharingRows(record, 10003, [&](int i) {
    return base + static_cast<ULONGLONG>(i) * 1000 + (i >= 3 ? kDay : 0) + (i >= 3 && i % 2 == 0 ? 400 * kDay : 0);
  });
  EXPECT_EQ(store_->Purge(), S_OK);
  std::vector<Listed> listed = List();
  ASSERT_EQ(listed.size(), Orvane::CQVFileBackup::kMaxBackups);
  for (const Listed& entry : listed) {
    EXPECT_GE(Orvane::FileTimeValue(entry.summary.backup_time), base + kDay) << Narrow(entry.path);
  }
}

}  // namespace
}  // namespace vxtest
