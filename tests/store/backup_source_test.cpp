// What Backup reads: exactly the file the caller named, also among names
// that differ only in case, and only a file that keeps its bytes on a disk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "common/unique_handle.h"
#include "store/store_test_support.h"

namespace vxtest {
namespace {

class BackupSource : public StoreTest {
 protected:
  HRESULT Try(const WString& path, BackupRecord* record = nullptr) {
    BackupRequest request = Request();
    BackupId id = {sizeof(BackupId), 0, 0};
    return store_->Backup(path.c_str(), &request, &id, record);
  }
  // True where the file system keeps names that differ only in case apart.
  bool CaseSensitive() {
    std::filesystem::create_directories(Host("c/probe"));
    std::ofstream(Host("c/probe/A")) << "A";
    return !std::filesystem::exists(Host("c/probe/a"));
  }
  void LoseIndex() {
    store_.Reset();
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(HostQuarantine(std::string("bakdb.db") + suffix), ignored);
    }
    store_ = NewStore();
  }
};

TEST_F(BackupSource, NamesThatDifferOnlyInCaseKeepTheirOwnBytes) {
  if (!CaseSensitive()) GTEST_SKIP() << "this file system does not keep names apart by case";
  const std::string names[] = {"X.TXT", "X.txt", "x.txt"};
  auto pathOf = [&](const std::string& name) { return Win(("d\\" + name).c_str()); };
  auto contentOf = [](const std::string& name) { return "the bytes of " + name; };
  // Made with the host's names: the platform's own creation would take an
  // existing name that differs in case, as Windows does.
  std::filesystem::create_directories(Host("c/d"));
  for (const std::string& name : names) std::ofstream(Host("c/d/" + name), std::ios::binary) << contentOf(name);
  for (const std::string& name : names) {
    BackupRecord record;
    BackUp(pathOf(name), &record);
    EXPECT_EQ(ArchivedContent(ArchiveOf(record)), contentOf(name)) << name;
    // The info document's path leads back to this file, not to a namesake.
    EXPECT_EQ(Narrow(record.file), name);
  }

  // Restored from its row, and from a row rebuilt from its archive, each
  // backup comes back to its own name.
  for (bool rebuilt : {false, true}) {
    if (rebuilt) LoseIndex();
    for (const std::string& name : names) PutFile(pathOf(name), "changed");
    std::vector<Listed> listed = List();
    ASSERT_EQ(listed.size(), 3u);
    for (const Listed& backup : listed) {
      BackupId id = {sizeof(BackupId), 0, backup.id};
      EXPECT_EQ(store_->Restore(&id, TRUE, nullptr, nullptr), S_OK) << Narrow(backup.path);
    }
    for (const std::string& name : names) EXPECT_EQ(GetFile(pathOf(name)), contentOf(name)) << name << rebuilt;
  }

  // Where lower case names the same file, the record keeps the canonical form.
  PutFile(Win("e\\Alone.TXT"), "alone");
  BackupRecord alone;
  BackUp(Win("e\\Alone.TXT"), &alone);
  EXPECT_EQ(Narrow(alone.file), "alone.txt");
}

// Runs the backup of `path` on a thread; one still running after 20 s fails
// the test, and `release` lets it go on.
HRESULT BackupWithin20Seconds(IQVFileBackup* store, const WString& path, const std::function<void()>& release) {
  std::promise<HRESULT> done;
  std::future<HRESULT> result = done.get_future();
  std::thread worker([&] {
    BackupRequest request = StoreTest::Request();
    done.set_value(store->Backup(path.c_str(), &request, nullptr, nullptr));
  });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "Backup blocked on " << Narrow(path);
    release();
  }
  worker.join();
  return result.get();
}

TEST_F(BackupSource, RefusesWhatIsNotAFileOnADisk) {
#if defined(_WIN32)
  GTEST_SKIP() << "FIFOs, sockets and the kernel's generated files are made and reached with the host's names";
#endif
  std::filesystem::create_directories(Host("c/special/folder"));
  ASSERT_EQ(std::system(("mkfifo '" + Host("c/special/fifo") + "' '" + Host("c/special/fed") + "'").c_str()), 0);
  bool socket = std::system(("python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' '" +
                             Host("c/special/socket") + "'")
                                .c_str()) == 0;
  // A writer holds this FIFO open and has written to it.
  Orvane::UniqueHandle feeder(CreateFileW(Win("special\\fed").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(feeder.Valid());
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(feeder.Get(), "fed", 3, &written, nullptr));

  auto openOtherEnd = [&](const char* fifo) {
    return [this, fifo] {
      Orvane::UniqueHandle end(CreateFileW(Win(fifo).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    };
  };
  struct Case {
    const char* what;
    WString path;
    std::function<void()> release;
  } cases[] = {
      {"a folder", Win("special\\folder"), [] {}},
      {"a FIFO with no writer", Win("special\\fifo"), openOtherEnd("special\\fifo")},
      {"a FIFO with a writer", Win("special\\fed"), [] {}},
      {"a socket", Win("special\\socket"), [] {}},
      {"a device", W("Z:\\dev\\zero"), [] {}},
      {"a file the kernel generates", W("Z:\\proc\\self\\status"), [] {}},
  };
  for (const Case& c : cases) {
    if (!socket && std::string(c.what) == "a socket") continue;
    EXPECT_EQ(BackupWithin20Seconds(store_.Get(), c.path, c.release), VXBAK_E_NOT_A_FILE) << c.what;
    EXPECT_TRUE(QuarantineFiles().empty()) << c.what;
    EXPECT_TRUE(List().empty()) << c.what;
  }

  // A link to a file is backed up with the file's bytes.
  PutFile(Win("special\\real.exe"), "real bytes");
  std::filesystem::create_symlink(Host("c/special/real.exe"), Host("c/special/link.exe"));
  BackupRecord record;
  BackUp(Win("special\\link.exe"), &record);
  EXPECT_EQ(ArchivedContent(ArchiveOf(record)), "real bytes");
}

}  // namespace
}  // namespace vxtest
