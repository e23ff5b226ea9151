// A backup store in the test's own quarantine folder, with helpers that make
// files, back them up and look at what the store left on disk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/com_ptr.h"
#include "index/backup_index.h"
#include "path/path.h"
#include "support/quarantine_test.h"
#include "support/text.h"
#include "vxbak/vxbak.h"

namespace vxtest {

// One listed backup as the finder delivers it.
struct Listed {
  LONGLONG id;
  BackupSummary summary;
  WString path;
};

class StoreTest : public QuarantineTest {
 public:
  static constexpr ULONGLONG kDay = 24ULL * 60 * 60 * 10000000ULL;
  static ULONGLONG Now();
  static BackupRequest Request(const char* threat = "Trojan.Test", LONG level = 3);
  using TempDriveTest::W;
  using TempDriveTest::Win;

 protected:
  void SetUp() override;
  void TearDown() override;

  // A new backup store through the factory.
  Orvane::ComPtr<IQVFileBackup> NewStore();
  static Orvane::ComPtr<IQVFileBackupFinder> FinderOf(IQVFileBackup* store);

  // Backs the file up through `store_`; expects S_OK and returns the row id.
  LONGLONG BackUp(const WString& path, BackupRecord* record = nullptr);

  // Every backup the finder delivers.
  std::vector<Listed> List(IQVFileBackup* store = nullptr);
  std::vector<LONGLONG> ListedIds(IQVFileBackup* store = nullptr);

  // The archive that holds `record`'s content, as the module names it.
  WString ArchiveOf(const BackupRecord& record) const;
  WString ArchiveOf(const BYTE (&md5)[16], DWORD crc32) const;
  // Names of the files in the quarantine folder other than the index's.
  std::vector<std::string> QuarantineFiles() const;

  // Writes `count` more rows for `record`'s content (so sharing its archive)
  // in one transaction, for paths many\0, many\1...; row i gets the backup
  // time timeOf(i) (null: zero).
  void AddSharingRows(const BackupRecord& record, int count, const std::function<ULONGLONG(int)>& timeOf = nullptr);

  // Gives the row `id` a new backup time (through the index, as another
  // version of the module could have written it); returns the row's new id.
  LONGLONG SetBackupTime(LONGLONG id, ULONGLONG fileTime);
  // The bytes of the backup's pack.ovzip, read through the archive reader.
  std::string ArchivedContent(const WString& archivePath);

  Orvane::ComPtr<IQVFileBackup> store_;
};

}  // namespace vxtest
