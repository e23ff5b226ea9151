// Backing files up: the archive and row that a backup leaves, its limits and
// its refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "common/unique_handle.h"
#include "path/path.h"
#include "platform/fault.h"
#include "record/fingerprint.h"
#include "store/store_test_support.h"

namespace vxtest {
namespace {

// Fixture for the backup tests, which run against the store_ object that StoreTest supplies. Try
// hands back the bare HRESULT, so refusals can be compared with an exact code, while tests that go
// on to use the new row or its archive keep the id and record themselves.
class Backup : public StoreTest {
 protected:
  // A file of `size` bytes that takes no room (the end is set, nothing written).
  void MakeSparse(const WString& path, ULONGLONG size) {
    // The share mode is 0, so nothing else can open the file until this handle goes out of scope.
    // Backup can therefore read it only after MakeSparse has returned.
    Orvane::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.Valid());
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile sets the length at the current file pointer, so the pointer has to be moved
    // first.
    ASSERT_TRUE(SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file.Get()));
  }
  // The request is taken by value and the id is a local, so a call leaves nothing behind in the
  // caller's variables.
  HRESULT Try(const WString& path, BackupRequest request = Request()) {
    BackupId id = {sizeof(BackupId), 0, 0};
    return store_->Backup(path.c_str(), &request, &id, nullptr);
  }
};

TEST_F(Backup, KeepsTheFileInAnArchiveNamedByItsContentAndListsIt) {
  WString path = Win("a\\x.exe");
  PutFile(path, "malicious bytes");
  BackupRequest request = Request("Trojan.Win32.Test", 7);
  BackupId id = {sizeof(BackupId), 0xDEADBEEF, 0};
  id.size = 0x1234;  // the caller's size and reserved words stay as they are
  BackupRecord record;
  // Filling the record with 0xCC gives each field a known wrong value, so the checks below,
  // hash_flag being 0 among them, pass only if Backup really wrote the fields.
  std::memset(&record, 0xCC, sizeof record);
  ASSERT_EQ(store_->Backup(path.c_str(), &request, &id, &record), S_OK);
  EXPECT_EQ(id.size, 0x1234u);
  EXPECT_EQ(id.reserved, 0xDEADBEEFu);
  EXPECT_GT(id.id, 0);

  EXPECT_EQ(record.size, sizeof(BackupRecord));
  EXPECT_EQ(Narrow(record.trojan_name), "Trojan.Win32.Test");
  EXPECT_EQ(record.level, 7);
  EXPECT_EQ(record.hash_flag, 0);
  // The checksum starts from 0 and covers the 15 characters of the text, without the terminating
  // null. The same 15 is expected as file_size_low.
  EXPECT_EQ(record.crc32, Orvane::Crc32Update(0, "malicious bytes", 15));
  EXPECT_EQ(record.file_size_low, 15u);
  EXPECT_EQ(Narrow(record.file), "x.exe");
  // One unit of the high half is 2^32 ticks of 100 ns, about seven minutes, so a real clock time
  // since 1601 has a high half that is not zero.
  EXPECT_NE(record.backup_time.dwHighDateTime, 0u);
  WString archive = ArchiveOf(record);
  EXPECT_EQ(ArchivedContent(archive), "malicious bytes");
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(archive.c_str(), GetFileExInfoStandard, &data));
  // This is the size of the archive on disk, whereas file_size_low above is that of the file that
  // was backed up.
  EXPECT_EQ(record.archive_size_low, data.nFileSizeLow);
  EXPECT_EQ(QuarantineFiles().size(), 1u) << "no temporary file is left";

  std::vector<Listed> listed = List();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, id.id);
  EXPECT_EQ(listed[0].path, path) << "the row keeps the caller's path";
  EXPECT_EQ(listed[0].summary.level, 7);
  EXPECT_EQ(0, std::memcmp(listed[0].summary.md5, record.md5, 16));
  EXPECT_EQ(std::memcmp(&listed[0].summary.backup_time, &record.backup_time, sizeof(FILETIME)), 0);
}

TEST_F(Backup, RefusesBadArguments) {
  BackupRequest request = Request();
  EXPECT_EQ(store_->Backup(nullptr, &request, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(store_->Backup(TEXT(""), &request, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(store_->Backup(Win("x").c_str(), nullptr, nullptr, nullptr), E_INVALIDARG);
  // Both output pointers are null here too, yet the call gets as far as looking for the file, so
  // leaving them out is not a bad argument.
  EXPECT_EQ(store_->Backup(Win("missing.exe").c_str(), &request, nullptr, nullptr),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(Backup, SizeLimitIsOneHundredMebibytes) {
  WString exact = Win("exact.bin");
  WString over = Win("over.bin");
  // 100 * 1024 * 1024 is 104857600, and the limit is inclusive: this size is accepted and one byte
  // more is refused.
  MakeSparse(exact, 104857600);
  MakeSparse(over, 104857601);
  // The file over the limit goes first, while the quarantine is still empty. After the accepted
  // one, an archive would be there in any case.
  EXPECT_EQ(Try(over), VXBAK_E_FILE_TOO_LARGE);
  EXPECT_TRUE(QuarantineFiles().empty()) << "refused before anything was written";
  EXPECT_EQ(Try(exact), S_OK);
  EXPECT_EQ(List().size(), 1u);
}

TEST_F(Backup, OneArchiveForOneContent) {
  WString first = Win("a\\x.exe");
  WString second = Win("b\\y.exe");
  PutFile(first, "same");
  PutFile(second, "same");
  BackupRecord record;
  LONGLONG one = BackUp(first, &record);
  LONGLONG two = BackUp(second);
  EXPECT_NE(one, two);
  // An archive's name comes from the MD5 and CRC-32 of the content, so two paths with equal bytes
  // share one archive while each has its own row.
  EXPECT_EQ(QuarantineFiles().size(), 1u);
  EXPECT_EQ(List().size(), 2u);
  BackupRecord stored;
  BackupId id = {sizeof(BackupId), 0, two};
  ASSERT_EQ(FinderOf(store_.Get())->GetRecord(&id, &stored, nullptr), S_OK);
  EXPECT_EQ(Narrow(stored.file), "x.exe") << "the archive describes the first backup of its content";

  // The same path with the same content again: its row is replaced.
  LONGLONG again = BackUp(first);
  EXPECT_NE(again, one);
  std::vector<LONGLONG> ids = ListedIds();
  // Still two rows: the new one for the first path took the place of the old one, and the row of
  // the second path is untouched.
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), one), 0);
}

TEST_F(Backup, GivenDigestsAreTrusted) {
  WString path = Win("x.exe");
  PutFile(path, "original");
  BackupRecord first;
  BackUp(path, &first);

  // Digests of content already held: the file is not archived again.
  PutFile(path, "changed!");
  BackupRequest request = Request();
  // With hash_flag set to 1, the md5 and crc32 in the request are used as the file's digests. Both
  // need filling in, since together they name the archive.
  request.hash_flag = 1;
  std::memcpy(request.md5, first.md5, 16);
  request.crc32 = first.crc32;
  ASSERT_EQ(Try(Win("x.exe"), request), S_OK);
  // "original" and "changed!" are both 8 bytes long, so the size does not give the change away.
  // The archive keeps the old bytes because the digests given named it.
  EXPECT_EQ(ArchivedContent(ArchiveOf(first)), "original");
  EXPECT_EQ(QuarantineFiles().size(), 1u);

  // Digests that are not the content's: no archive is named after them.
  request.md5[0] ^= 0xFF;
  // Inverting the first MD5 byte makes the digest differ from the one held, so no existing archive
  // matches and Backup has to write one, which is when the digests are checked against the
  // content.
  request.crc32 = 0x12345678;
  BackupRecord given;
  BackupId id = {sizeof(BackupId), 0, 0};
  EXPECT_EQ(store_->Backup(path.c_str(), &request, &id, &given), VXBAK_E_DIGESTS_MISMATCH);
  EXPECT_EQ(id.id, 0);
  EXPECT_EQ(QuarantineFiles().size(), 1u);
  // The earlier call with the given digests had the same path and digests as the first backup, so
  // it replaced that row, and the refused call added none.
  EXPECT_EQ(List().size(), 1u);
}

// Caller digests that name another file's archive add a row for it and never
// put this file's bytes there; an archive is written under caller digests
// only when they are this content's.
TEST_F(Backup, GivenDigestsNeverReplaceAnotherFilesArchive) {
  PutFile(Win("a.exe"), "the bytes of a");
  PutFile(Win("b.exe"), "b's bytes, of another length");
  BackupRecord a;
  LONGLONG first = BackUp(Win("a.exe"), &a);
  BackupRequest request = Request();
  request.hash_flag = 1;
  std::memcpy(request.md5, a.md5, 16);
  request.crc32 = a.crc32;
  EXPECT_EQ(Try(Win("b.exe"), request), S_OK) << "only a row is added";
  EXPECT_EQ(ArchivedContent(ArchiveOf(a)), "the bytes of a");
  EXPECT_EQ(QuarantineFiles().size(), 1u);
  BackupId id = {sizeof(BackupId), 0, first};
  ASSERT_EQ(store_->Restore(&id, TRUE, Win("back").c_str(), TEXT("a.exe")), S_OK);
  EXPECT_EQ(GetFile(Win("back\\a.exe")), "the bytes of a");

  // A damaged archive is replaced only by the content its name says.
  WString archive = ArchiveOf(a);
  PutFile(archive, "damaged");
  // The damaged archive cannot be reused, so this call would have to write a new one. The bytes of
  // b do not match the digests of a, so it is refused and the damaged file stays as it was.
  EXPECT_EQ(Try(Win("b.exe"), request), VXBAK_E_DIGESTS_MISMATCH);
  EXPECT_EQ(GetFile(archive), "damaged");
  EXPECT_EQ(Try(Win("a.exe"), request), S_OK);
  EXPECT_EQ(ArchivedContent(archive), "the bytes of a");
  EXPECT_EQ(QuarantineFiles().size(), 1u);
}

TEST_F(Backup, VolumeMustBeLargeAndFreeEnough) {
  VXTEST_REQUIRE_FAULTS();
  PutFile(Win("x.exe"), "x");
  const ULONGLONG gib = 1ULL << 30;
  // The volume must hold at least 1 GiB in total and have at least a hundredth of that total free.
  // For 1 GiB, gib / 100 is 10737418 bytes: that much passes and 10737417 does not. The third row
  // has all its space free but is one byte short in total.
  struct Case {
    ULONGLONG free, total;
    HRESULT expected;
  } cases[] = {
      {gib / 100 - 1, gib, VXBAK_E_NO_SPACE}, {gib / 100, gib, S_OK},
      {gib - 1, gib - 1, VXBAK_E_NO_SPACE},   {100 * gib, 1000 * gib, S_OK},
      {0, 1000 * gib, VXBAK_E_NO_SPACE},
  };
  for (const Case& c : cases) {
    vxplat::OverrideDiskSpace(c.free, c.total);
    // The second case leaves an archive of this content, yet the third and fifth are still
    // refused, so the space check applies even when the archive already exists.
    EXPECT_EQ(Try(Win("x.exe")), c.expected) << c.free << " of " << c.total;
  }
}

TEST_F(Backup, FolderAtTheArchivePath) {
  WString path = Win("x.exe");
  PutFile(path, "content");
  BackupRecord record;
  BackUp(path, &record);
  WString archive = ArchiveOf(record);
  ASSERT_TRUE(DeleteFileW(archive.c_str()));

  // The content of x.exe has not changed, so the next backup aims at this same name and finds a
  // folder there.
  ASSERT_TRUE(CreateDirectoryW(archive.c_str(), nullptr));
  PutFile(archive + TEXT("\\inside"), "x");
  EXPECT_EQ(Try(path), E_FAIL) << "a folder that is not empty stays";
  ASSERT_TRUE(DeleteFileW((archive + TEXT("\\inside")).c_str()));
  EXPECT_EQ(Try(path), S_OK) << "an empty one is removed";
  EXPECT_EQ(ArchivedContent(archive), "content");
}

TEST_F(Backup, ExpiresTheOldestBackupFirst) {
  PutFile(Win("old.exe"), "old");
  PutFile(Win("future.exe"), "future");
  PutFile(Win("recent.exe"), "recent");
  PutFile(Win("new.exe"), "new");
  // A braced list is evaluated from left to right, so the three backups are made in the order
  // written.
  LONGLONG ids3[] = {BackUp(Win("old.exe")), BackUp(Win("future.exe")), BackUp(Win("recent.exe"))};
  // Later checks use the ids that SetBackupTime returns, not those in ids3. The ages of 31 and 29
  // days lie on either side of the expiry limit.
  LONGLONG old = SetBackupTime(ids3[0], Now() - 31 * kDay);
  LONGLONG future = SetBackupTime(ids3[1], Now() + 31 * kDay);
  LONGLONG recent = SetBackupTime(ids3[2], Now() - 29 * kDay);

  // Each new object looks at the first listed row once; while that one has
  // expired, every backup removes one more.
  store_ = NewStore();
  LONGLONG first = BackUp(Win("new.exe"));
  std::vector<LONGLONG> ids = ListedIds();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), old), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), future), 1);
  // A backup dated ahead of the clock (the clock went back) is the first
  // listed now, and no backup removes it, nor anything behind it.
  for (int i = 0; i < 3; ++i) {
    store_ = NewStore();
    BackUp(Win("new.exe"));
    ids = ListedIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), future), 1) << "a time ahead is a wrong clock, not an old backup";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), recent), 1) << "29 days old is kept";
  }
  EXPECT_EQ(std::count(ids.begin(), ids.end(), first), 0) << "the same path and content: a new row";
}

TEST_F(Backup, DamagedArchiveOfTheContentIsReplaced) {
  WString path = Win("x.exe");
  PutFile(path, std::string(5000, 'q'));
  BackupRecord record;
  LONGLONG first = BackUp(path, &record);
  WString archive = ArchiveOf(record);
  struct Damage {
    const char* what;
    std::string bytes;
  } damages[] = {
      {"noise", std::string(300, '\x5a')},
      {"empty", std::string()},
  };
  for (const Damage& damage : damages) {
    PutFile(archive, damage.bytes);
    PutFile(Win("y.exe"), std::string(5000, 'q'));
    // y.exe has the same bytes as x.exe, so its backup leads to the archive just damaged and must
    // notice that it cannot be kept.
    BackUp(Win("y.exe"));
    EXPECT_EQ(ArchivedContent(archive), std::string(5000, 'q')) << damage.what;
  }
  BackupId id = {sizeof(BackupId), 0, first};
  // The first row was made before the damage and still restores, because it finds its archive by
  // digests. No file name is passed, so the result is named x.exe after the row's path, although
  // y.exe was the last file archived.
  EXPECT_EQ(store_->Restore(&id, TRUE, Win("restored").c_str(), nullptr), S_OK);
  EXPECT_EQ(GetFile(Win("restored\\x.exe")), std::string(5000, 'q'));
}

TEST_F(Backup, ArchiveOfOtherContentUnderTheNameIsReplaced) {
  WString path = Win("x.exe");
  PutFile(path, "right content");
  BackupRecord record;
  BackUp(path, &record);
  WString archive = ArchiveOf(record);
  // A sound archive, but of other content, stands under this content's name.
  PutFile(Win("other.exe"), "wrong content");
  BackupRecord other;
  BackUp(Win("other.exe"), &other);
  // The moved archive is intact, and "right content" and "wrong content" are both 13 bytes long,
  // so neither a readability test nor a size comparison would reveal the swap. Only the content
  // itself does.
  ASSERT_TRUE(MoveFileExW(ArchiveOf(other).c_str(), archive.c_str(), MOVEFILE_REPLACE_EXISTING));
  BackUp(path);
  EXPECT_EQ(ArchivedContent(archive), "right content");
}

TEST_F(Backup, StaleTemporaryFilesAreRemoved) {
  PutFile(Win("x.exe"), "x");
  BackUp(Win("x.exe"));
  // The stale and the fresh name have the same shape, so only the age of the files can tell them
  // apart.
  WString stale = QuarantineFolder() + TEXT("\\") + WString(40, 'a') + TEXT(".zqb.0123.tmp");
  WString fresh = QuarantineFolder() + TEXT("\\") + WString(40, 'b') + TEXT(".zqb.4567.tmp");
  PutFile(stale, "partial");
  PutFile(fresh, "partial");
  {
    // The inner block closes this unshared handle before the next backup runs; an open one would
    // stand in the way of deleting the file on Windows.
    Orvane::UniqueHandle file(
        CreateFileW(stale.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.Valid());
    // File times count units of 100 ns, 10000000 to the second, so two hours are 72000000000
    // units.
    ULONGLONG twoHoursAgo = Now() - 2ULL * 60 * 60 * 10000000ULL;
    FILETIME when = {static_cast<DWORD>(twoHoursAgo), static_cast<DWORD>(twoHoursAgo >> 32)};
    ASSERT_TRUE(SetFileTime(file.Get(), nullptr, &when, &when));
  }
  store_ = NewStore();
  BackUp(Win("x.exe"));
  EXPECT_FALSE(Orvane::PathExists(stale));
  EXPECT_TRUE(Orvane::PathExists(fresh)) << "a writer may still be at work on it";
}

TEST_F(Backup, FailedWritingLeavesNothing) {
  VXTEST_REQUIRE_FAULTS();
  PutFile(Win("x.exe"), std::string(200000, 'z'));
  for (const char* call : {"WriteFile", "FlushFileBuffers", "MoveFileExW"}) {
    // Each turn breaks a different step of storing the archive: writing its bytes, flushing them,
    // or moving the file to its final name. No earlier turn left an archive to reuse, so each
    // backup has to write one afresh.
    vxplat::FailNext(call, ERROR_DISK_FULL);
    EXPECT_TRUE(FAILED(Try(Win("x.exe")))) << call;
    EXPECT_TRUE(QuarantineFiles().empty()) << call;
    EXPECT_TRUE(List().empty()) << call;
    // A fault that was not used up must not carry over into the next turn or into the final
    // backup, which has to succeed on the same store object.
    vxplat::ClearFaults();
  }
  EXPECT_EQ(Try(Win("x.exe")), S_OK);
}

// A file rewritten while it is backed up: either the archive holds exactly
// the content its name says, or the backup is refused and nothing is kept.
TEST_F(Backup, FileChangingWhileReadIsRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "on Windows a file open for writing elsewhere cannot be opened with the module's sharing at all";
#endif
  WString path = Win("busy.bin");
  // 4 MiB is exactly 64 blocks of 65536 bytes, so a full pass of the writer ends at the old end of
  // the file. The length stays the same, and only the content shows that something changed.
  const size_t size = 4 << 20;
  PutFile(path, std::string(size, 'a'));
  std::atomic<bool> stop{false};
  std::thread writer([&]() {
    std::string block(65536, 'b');
    for (unsigned round = 0; !stop; ++round) {
      // Sharing for reading and writing lets Backup open the file while the writer holds it, and
      // OPEN_EXISTING rewrites it in place without cutting it short.
      Orvane::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
      if (!file.Valid()) continue;
      // The letter moves on with each round, from 'b' to 'u' and round again, so a pass writes
      // bytes that differ from those of the pass before.
      block.assign(block.size(), static_cast<char>('b' + round % 20));
      // Checking stop here as well lets the thread end in the middle of a pass.
      for (size_t done = 0; done < size && !stop; done += block.size()) {
        DWORD written = 0;
        WriteFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &written, nullptr);
      }
    }
  });
  int refused = 0;
  for (int i = 0; i < 6; ++i) {
    BackupRequest request = Request();
    BackupRecord record;
    BackupId id = {sizeof(BackupId), 0, 0};
    HRESULT result = store_->Backup(path.c_str(), &request, &id, &record);
    if (result == VXBAK_E_CHANGED_STATE) {
      ++refused;
      continue;
    }
    ASSERT_EQ(result, S_OK);
    std::string held = ArchivedContent(ArchiveOf(record));
    // A backup that succeeded must have archived the very bytes its checksum was taken from, so
    // the checksum is computed again from the archive.
    EXPECT_EQ(Orvane::Crc32Update(0, held.data(), held.size()), record.crc32);
  }
  // The flag has to be set before the join, since the writer loops until it sees it.
  stop = true;
  writer.join();
  EXPECT_GT(refused, 0) << "the file changed under every backup";
  // Archives from backups that succeeded may remain, so only leftover temporary names are ruled
  // out.
  for (const std::string& name : QuarantineFiles()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  for (const Listed& entry : List()) {
    std::string held = ArchivedContent(ArchiveOf(entry.summary.md5, entry.summary.crc32));
    EXPECT_EQ(Orvane::Crc32Update(0, held.data(), held.size()), entry.summary.crc32);
  }
}

}  // namespace
}  // namespace vxtest
