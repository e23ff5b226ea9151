// Archives that no index row names are adopted from their info documents,
// and the path they bring is trusted only when it is plainly a place to
// restore to.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/settings.h"
#include "record/fingerprint.h"
#include "record/info_document.h"
#include "store/adopted_path.h"
#include "store/archive_naming.h"
#include "store/store_test_support.h"

namespace vxtest {
namespace {

// Checks that archives without an index row get one again, and that the path an archive brings is
// kept only if it passes the path checks. The fixture writes archives straight through the zip
// writer instead of Backup, so a test can choose the recorded path. The tests change the index or
// the quarantine folder and then make a new store, because adoption can happen as the index opens;
// listing, restoring and the repair interface show the outcome. The last two tests call the path
// checks on their own.
class Rebuild : public StoreTest {
 protected:
  // Writes an archive as another writer could have, whose info document
  // names `infoPath`; its name comes from `seed`. Returns the archive's
  // digests through `md5` and `crc32`.
  void PlantArchive(BYTE seed, const WString& infoPath, BYTE (&md5)[16], DWORD& crc32) {
    // Seed 1 gives 0x10 to 0x1F, seed 2 gives 0x20 to 0x2F, so seeds up to 15 give distinct names;
    // 16 would wrap round to the bytes of seed 0.
    for (int i = 0; i < 16; ++i) md5[i] = static_cast<BYTE>(seed * 16 + i);
    // The content differs with the seed, and so does its CRC, by which a test can find the row
    // that belongs to a planted archive. The MD5 is a mere pattern, not a hash of this content.
    std::string content = "planted " + std::to_string(seed);
    crc32 = Orvane::Crc32Update(0, content.data(), content.size());
    Orvane::BackupRecordWithPath record;
    Orvane::InitBackupRecordWithPath(record);
    // The path goes in twice: whole in the outer string, and as a bounded copy in the record's
    // fixed field.
    record.path = infoPath;
    Orvane::CopyBoundedText(record.record.path, infoPath.c_str());
    Orvane::CopyBoundedText(record.record.trojan_name, TEXT("Trojan.Planted"));
    // The record carries the same digests as the archive's name; the misnamed archive in a later
    // test breaks just this match.
    std::memcpy(record.record.md5, md5, 16);
    record.record.crc32 = crc32;
    Orvane::ComPtr<IQVZip> writer;
    // A failed ASSERT returns from this helper alone, so the calling test would still go on.
    ASSERT_EQ(QVBakCreateObject(IID_IQVZip, reinterpret_cast<void**>(writer.Put()), 0), S_OK);
    // The store has to open this archive later, so it is written under the password the settings
    // give.
    std::string password = Orvane::ArchivePassword();
    ASSERT_EQ(writer->Create(ArchiveOf(md5, crc32).c_str(), password.c_str(), nullptr), S_OK);
    ASSERT_EQ(writer->AddBuffer(content.data(), static_cast<ULONG>(content.size()), TEXT("pack.ovzip"), nullptr), S_OK);
    ASSERT_EQ(Orvane::StoreInfoEntry(writer.Get(), record), S_OK);
  }
};

TEST_F(Rebuild, EveryArchiveGetsItsRowBack) {
  PutFile(Win("a\\One.exe"), "one");
  PutFile(Win("b\\two.exe"), "two");
  BackupRecord one;
  BackUp(Win("a\\One.exe"), &one);
  BackUp(Win("b\\two.exe"));
  struct Loss {
    const char* what;
    std::string bytes;  // what stands at bakdb.db afterwards; "-" for nothing
  } losses[] = {
      {"deleted", "-"},
      {"damaged", std::string(8192, '\x77')},
      {"emptied to 0 bytes", std::string()},
  };
  for (const Loss& loss : losses) {
    // The store goes first, so that it does not hold the database open while its files are
    // removed.
    store_.Reset();
    std::error_code ignored;
    // The -wal and -shm files belong to the old database; left behind, they could be taken for
    // part of what replaces it.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(HostQuarantine(std::string("bakdb.db") + suffix), ignored);
    }
    // An empty string is a case of its own, a file of 0 bytes, so "-" has to stand for no file.
    if (loss.bytes != "-") PutFile(QuarantineFolder() + TEXT("\\bakdb.db"), loss.bytes);
    store_ = NewStore();
    std::vector<Listed> listed = List();
    ASSERT_EQ(listed.size(), 2u) << loss.what;
    std::vector<std::string> paths = {Narrow(listed[0].path), Narrow(listed[1].path)};
    // The rebuild may meet the archives in either order, so the paths are sorted before they are
    // compared.
    std::sort(paths.begin(), paths.end());
    EXPECT_NE(paths[0].find("one.exe"), std::string::npos) << paths[0];  // the canonical path the archive recorded
    EXPECT_NE(paths[1].find("two.exe"), std::string::npos) << paths[1];
    // The index was lost, so this name can only have come from the archive's info document.
    EXPECT_EQ(Narrow(listed[0].summary.trojan_name), "Trojan.Test");
    BackupId id = {sizeof(BackupId), 0, listed[0].id};
    // Each round restores to the same file, hence the overwrite.
    EXPECT_EQ(store_->Restore(&id, TRUE, Win("restored").c_str(), TEXT("file")), S_OK) << loss.what;
  }
  // The rebuilt rows are not made twice by a later object.
  store_ = NewStore();
  EXPECT_EQ(List().size(), 2u);
}

// A few stray archives beside a sound index are left for a repair, which
// adopts them under new ids, above every id given before; an index that lost
// more rows than there are stray archives is rebuilt as it opens.
TEST_F(Rebuild, OrphanArchivesAreAdoptedByTheRepairOrWhenRowsWereLost) {
  PutFile(Win("a.exe"), "a");
  PutFile(Win("b.exe"), "b");
  PutFile(Win("c.exe"), "c");
  LONGLONG a = BackUp(Win("a.exe"));
  LONGLONG b = BackUp(Win("b.exe"));
  LONGLONG c = BackUp(Win("c.exe"));
  // Deletes rows through an index object of its own, with the store closed, so the archives stay
  // on disk without a row. The object is gone again before the next store opens.
  auto loseRows = [&](std::vector<LONGLONG> ids) {
    store_.Reset();
    Orvane::CBackupIndex index;
    for (LONGLONG id : ids) {
      BackupId lost = {sizeof(BackupId), 0, id};
      ASSERT_EQ(index.DeleteRow(lost), S_OK);
    }
  };
  loseRows({c});
  store_ = NewStore();
  EXPECT_EQ(ListedIds(), (std::vector<LONGLONG>{a, b})) << "one stray archive beside two rows waits";
  Orvane::ComPtr<IQVFileBackupRepair> repair;
  ASSERT_EQ(store_->QueryInterface(IID_IQVFileBackupRepair, reinterpret_cast<void**>(repair.Put())), S_OK);
  // A value no run here would give, so a count that was not written shows up.
  ULONG adopted = 99;
  EXPECT_EQ(repair->AdoptOrphanArchives(&adopted), S_OK);
  EXPECT_EQ(adopted, 1u);
  std::vector<LONGLONG> ids = ListedIds();
  ASSERT_EQ(ids.size(), 3u);
  // c had the highest id and its row is gone, so taking the highest remaining id plus one would
  // hand out c again.
  EXPECT_GT(ids[2], c) << "the lost row's id is not given again";
  // The count is optional. Comparing the ids afterwards also shows that no row was replaced.
  EXPECT_EQ(repair->AdoptOrphanArchives(nullptr), S_OK);
  EXPECT_EQ(ListedIds(), ids) << "adopted once";

  // The repair pointer holds a reference to the same store, so resetting store_ alone would leave
  // that store alive while rows are deleted.
  repair.Reset();
  loseRows({b, ids[2]});
  store_ = NewStore();
  ids = ListedIds();
  ASSERT_EQ(ids.size(), 3u) << "two stray archives beside one row: adopted as the index opens";
  // With the ids in ascending order this is the lower of the two new ones, so the check covers
  // both.
  EXPECT_GT(ids[1], c);
}

// A rebuilt row's path is where a restore without a target writes: a path
// from the archive is kept only when it is plain, absolute and outside the
// quarantine; otherwise the backup is adopted with no path.
TEST_F(Rebuild, HostilePathsAreAdoptedWithNoPath) {
  ASSERT_TRUE(ListedIds().empty());  // the quarantine folder and its index
  WString quarantine = QuarantineFolder();
  WString lowerQuarantine = quarantine;
  // Lower-cased so that the case below shows the quarantine is recognised whatever the case of its
  // letters.
  for (WCHAR& c : lowerQuarantine) c = (c >= 'A' && c <= 'Z') ? static_cast<WCHAR>(c - 'A' + 'a') : c;
  struct Case {
    const char* what;
    WString path;
    bool kept;
  } cases[] = {
      {"a plain path", Win("a\\x.exe"), true},
      {"the canonical form", TEXT("\\\\?\\") + Win("a\\y.exe"), true},
      {"dot-dot segments", Win("a\\..\\..\\x.exe"), false},
      {"a relative path", TEXT("..\\..\\etc\\x"), false},
      {"a bare name", TEXT("x.exe"), false},
      {"no path", TEXT(""), false},
      {"a device path", TEXT("\\\\.\\PhysicalDrive0"), false},
      {"the index itself", quarantine + TEXT("\\bakdb.db"), false},
      {"the index, canonical form", TEXT("\\\\?\\") + lowerQuarantine + TEXT("\\bakdb.db"), false},
      {"an archive beside it", quarantine + TEXT("\\00.zqb"), false},
  };
  BYTE seed = 1;
  // Holds pointers into `cases`, so the loop below must take each case by reference; the address
  // of a copy would not outlive its round.
  std::vector<std::pair<DWORD, const Case*>> planted;
  for (const Case& c : cases) {
    BYTE md5[16];
    DWORD crc32 = 0;
    PlantArchive(seed++, c.path, md5, crc32);
    planted.push_back({crc32, &c});
  }
  // An archive moved to another content's name is no backup of it.
  BYTE md5[16];
  DWORD crc32 = 0;
  PlantArchive(seed++, Win("copied.exe"), md5, crc32);
  std::string original = HostQuarantine(Narrow(Orvane::ArchiveName(md5, crc32)));
  // This is seed 11, so the first byte goes from 0xB0 to 0x4F and the new name disagrees with the
  // digests recorded inside.
  md5[0] ^= 0xFF;
  std::string misnamed = HostQuarantine(Narrow(Orvane::ArchiveName(md5, crc32)));
  std::filesystem::rename(original, misnamed);
  store_ = NewStore();
  std::vector<Listed> listed = List();
  // The misnamed archive is not in `planted`, so equal sizes also show that it got no row.
  ASSERT_EQ(listed.size(), planted.size()) << "every archive is adopted";
  for (const Listed& entry : listed) {
    const Case* c = nullptr;
    for (const auto& p : planted) {
      if (p.first == entry.summary.crc32) c = p.second;
    }
    ASSERT_NE(c, nullptr);
    SCOPED_TRACE(c->what);
    // A kept path comes back letter for letter, including the prefix of the canonical form.
    EXPECT_EQ(Narrow(entry.path), c->kept ? Narrow(c->path) : std::string());
    if (c->kept) continue;
    BackupId id = {sizeof(BackupId), 0, entry.id};
    EXPECT_EQ(store_->Restore(&id, TRUE, nullptr, nullptr), E_INVALIDARG) << "no place of its own";
    EXPECT_EQ(store_->Restore(&id, TRUE, Win("out").c_str(), nullptr), E_INVALIDARG) << "no name of its own";
    // With both folder and name from the caller the recorded path is not needed, so the content
    // can still be recovered.
    EXPECT_EQ(store_->Restore(&id, TRUE, Win("out").c_str(), TEXT("sample.bin")), S_OK);
    EXPECT_EQ(GetFile(Win("out\\sample.bin")).rfind("planted ", 0), 0u);
  }
  EXPECT_EQ(GetFile(quarantine + TEXT("\\bakdb.db")).size() > 0, true) << "the index was never written over";
  EXPECT_TRUE(std::filesystem::exists(misnamed)) << "left for the check to report";
  Orvane::ComPtr<IQVFileBackupRepair> repair;
  ASSERT_EQ(store_->QueryInterface(IID_IQVFileBackupRepair, reinterpret_cast<void**>(repair.Put())), S_OK);
  ULONG adopted = 99;
  EXPECT_EQ(repair->AdoptOrphanArchives(&adopted), S_OK);
  EXPECT_EQ(adopted, 0u) << "nor by a repair";
}

// The quarantine reached through another name: a drive mapping or a link.
TEST_F(Rebuild, QuarantineUnderAnotherNameIsInside) {
#if defined(_WIN32)
  GTEST_SKIP() << "the second drive mapping and the link are the Linux leg's";
#else
  // Creating the folder fails when it exists already, which is just as good here.
  ASSERT_TRUE(CreateDirectoryW(QuarantineFolder().c_str(), nullptr) || Orvane::PathExists(QuarantineFolder().c_str()));
  std::string host = std::filesystem::canonical(HostQuarantine()).string();
  // Z: stands for the root of the host's file system, so /tmp/q becomes Z:\tmp\q.
  WString viaRoot = TEXT("Z:");
  for (char c : host) viaRoot.push_back(c == '/' ? '\\' : static_cast<WCHAR>(c));
  std::filesystem::create_directory_symlink(HostQuarantine(), Host("c/link"));
  // The sibling adds "2" to the folder's own name: comparing only the leading characters, without
  // a separator after them, would call it inside.
  struct Case {
    const char* what;
    WString path;
    bool inside;
  } cases[] = {
      {"through drive Z:", viaRoot + TEXT("\\bakdb.db"), true},
      {"through a link", Win("link\\bakdb.db"), true},
      {"its parent", Win("ProgramData\\x.exe"), false},
      {"a sibling with the same start", QuarantineFolder() + TEXT("2\\x.exe"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Orvane::LiesInFolder(c.path, QuarantineFolder()), c.inside) << c.what << ": " << Narrow(c.path);
  }
#endif
}

TEST(AdoptedPath, OnlyPlainAbsolutePaths) {
  // Among the refused: C:b.exe depends on the drive's current folder, a colon after the name opens
  // a stream, and Windows drops a trailing dot or space, so the file written would have another
  // name. Device names count with an extension too, as in NUL.txt, but console.exe merely begins
  // like one.
  struct Case {
    const WCHAR* path;
    bool plain;
  } cases[] = {
      {TEXT("C:\\a\\b.exe"), true},
      {TEXT("c:\\b.exe"), true},
      {TEXT("\\\\?\\c:\\a\\b.exe"), true},
      {TEXT("\\\\server\\share\\b.exe"), true},
      {TEXT("\\\\?\\unc\\server\\share\\b.exe"), true},
      {TEXT("\\\\?\\UNC\\server\\share\\b.exe"), true},
      {TEXT("C:\\a\\..\\b.exe"), false},
      {TEXT("C:\\a\\.\\b.exe"), false},
      {TEXT("\\\\?\\c:\\a\\..\\b.exe"), false},
      {TEXT("C:\\"), false},
      {TEXT("C:\\a\\"), false},
      {TEXT("C:\\a\\\\b.exe"), false},
      {TEXT("C:b.exe"), false},
      {TEXT("\\a\\b.exe"), false},
      {TEXT("a\\b.exe"), false},
      {TEXT(""), false},
      {TEXT("C:/a/b.exe"), false},
      {TEXT("C:\\a\\b.exe:stream"), false},
      {TEXT("C:\\a\\b.exe."), false},
      {TEXT("C:\\a\\b.exe "), false},
      {TEXT("C:\\a\\*.exe"), false},
      {TEXT("C:\\a\\con"), false},
      {TEXT("C:\\a\\NUL.txt"), false},
      {TEXT("C:\\a\\com1"), false},
      {TEXT("C:\\a\\console.exe"), true},
      {TEXT("\\\\.\\PhysicalDrive0"), false},
      {TEXT("\\\\.\\c:\\a.exe"), false},
      {TEXT("\\\\?\\GLOBALROOT\\Device\\x"), false},
      {TEXT("\\\\?\\Volume{1234}\\a.exe"), false},
      {TEXT("\\??\\c:\\a.exe"), false},
      {TEXT("\\\\server\\share"), false},
      {TEXT("\\\\server"), false},
      {TEXT("C:\\a\\b\x01.exe"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Orvane::IsPlainAbsolutePath(c.path), c.plain) << Narrow(WString(c.path));
  }
}

}  // namespace
}  // namespace vxtest
