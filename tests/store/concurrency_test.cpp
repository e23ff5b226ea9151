// Many writers at once, in threads and in processes, and processes that die
// in the middle of a backup: afterwards every row's archive exists and holds
// the content its name says, and no archive is left without a row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "common/settings.h"
#include "common/unique_handle.h"
#include "path/path.h"
#include "platform/native.h"
#include "record/fingerprint.h"
#include "store/archive_naming.h"
#include "store/store_test_support.h"

namespace vxtest {
namespace {

constexpr int kThreads = 8;
constexpr int kCrashRuns = 50;

std::string Content(int which, size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 random(static_cast<unsigned>(which) + 1);
  for (char& c : bytes) c = static_cast<char>('a' + random() % 4);  // compressible, but not trivially
  return bytes;
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Runs this test program with one test of its own, the child's part. The
// environment (drive mapping, quarantine folder, the child's orders) is
// inherited. The child's exit status.
int RunChild(const char* test) {
#if defined(_WIN32)
  WString self;
  Orvane::HostProgramPath(self);
  std::string program = Narrow(self);
#else
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
#endif
  std::string command = "\"" + program + "\" --gtest_also_run_disabled_tests --gtest_filter=StoreChild." + test;
#if defined(_WIN32)
  command = "\"" + command + " >NUL 2>&1\"";
#else
  command += " >/dev/null 2>&1";
#endif
  return std::system(command.c_str());
}

// Backs up and removes the same few contents from `threads` threads for
// `seconds`; half the threads share one store object.
void Churn(const WString& base, const std::string& tag, int threads, double seconds, size_t contentSize) {
  Orvane::ComPtr<IQVFileBackup> shared;
  QVBakCreateObject(IID_IQVFileBackup, reinterpret_cast<void**>(shared.Put()), 0);
  CreateDirectoryW(base.c_str(), nullptr);
  std::vector<std::string> contents;
  for (int i = 0; i < 3; ++i) contents.push_back(Content(i, contentSize));
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t]() {
      Orvane::ComPtr<IQVFileBackup> own;
      IQVFileBackup* store = shared.Get();
      if (t % 2 == 1) {
        QVBakCreateObject(IID_IQVFileBackup, reinterpret_cast<void**>(own.Put()), 0);
        store = own.Get();
      }
      std::mt19937 random(static_cast<unsigned>(t * 7919 + tag.size()));
      std::vector<LONGLONG> mine;
      for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        int which = static_cast<int>(random() % contents.size());
        std::string name = tag + "-" + std::to_string(t) + "-" + std::to_string(round % 4) + ".bin";
        WString path = base + TEXT("\\") + StoreTest::W(name.c_str());
        Orvane::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD written = 0;
        if (!file.Valid() || !WriteFile(file.Get(), contents[which].data(), static_cast<DWORD>(contents[which].size()),
                                        &written, nullptr)) {
          ++failures;
        }
        file.Reset();
        BackupRequest request = StoreTest::Request();
        BackupId id = {sizeof(BackupId), 0, 0};
        if (store->Backup(path.c_str(), &request, &id, nullptr) != S_OK) {
          ++failures;
          continue;
        }
        mine.push_back(id.id);
        if (random() % 3 == 0 && !mine.empty()) {
          size_t pick = random() % mine.size();
          BackupId remove = {sizeof(BackupId), 0, mine[pick]};
          HRESULT result = store->Remove(&remove);
          if (result != S_OK && result != E_FAIL) ++failures;  // E_FAIL: replaced by a later backup of its path
          mine.erase(mine.begin() + static_cast<ptrdiff_t>(pick));
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
}

class StoreChild : public StoreTest {
 protected:
  // The child works in its parent's quarantine: no folder of its own.
  void SetUp() override {}
  void TearDown() override {}
};

// The parent's folder for the files to back up.
WString ChildBase() { return StoreTest::W(Variable("VXTEST_CHILD_BASE").c_str()); }

TEST_F(StoreChild, DISABLED_Churn) { Churn(ChildBase(), "child", kThreads, 3.0, 64 * 1024); }

TEST_F(StoreChild, DISABLED_BackUpUntilKilled) {
  std::mt19937 random(static_cast<unsigned>(std::stoul(Variable("VXTEST_CRASH_SEED"))));
  std::thread killer([delay = 20 + random() % 600]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    std::_Exit(3);
  });
  killer.detach();
  Churn(ChildBase(), "crash" + Variable("VXTEST_CRASH_SEED"), 2, 10.0, 256 << 10);
}

class StoreConcurrency : public StoreTest {
 protected:
  // Every index row's archive holds its content; every archive has a row.
  void CheckQuarantine(bool temporariesAllowed) {
    Orvane::CBackupIndex index;
    std::list<Orvane::BackupIndexEntry> rows;
    ASSERT_EQ(index.ListRows(rows, 1000000), S_OK) << "the index opens";
    std::set<WString> named;
    for (const Orvane::BackupIndexEntry& row : rows) {
      WString archive = ArchiveOf(row.summary.md5, row.summary.crc32);
      named.insert(Orvane::ArchiveName(row.summary.md5, row.summary.crc32));
      ASSERT_TRUE(Orvane::PathExists(archive)) << "row " << row.id.id << " names a missing archive";
    }
    for (const std::string& name : QuarantineFiles()) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
        EXPECT_TRUE(temporariesAllowed) << name;
        continue;
      }
      WString archive = QuarantineFolder() + TEXT("\\") + W(name.c_str());
      std::string held = ArchivedContent(archive);
      BYTE md5[16];
      DWORD crc = 0;
      ASSERT_TRUE(Orvane::ParseArchiveName(W(name.c_str()).c_str(), md5, crc)) << name;
      EXPECT_EQ(Orvane::Crc32Update(0, held.data(), held.size()), crc) << name << " is whole";
      EXPECT_EQ(named.count(W(name.c_str())), 1u) << name << " has no row";
    }
    // Every listed backup restores byte for byte.
    for (const Listed& entry : List()) {
      BackupId id = {sizeof(BackupId), 0, entry.id};
      ASSERT_EQ(store_->Restore(&id, TRUE, Win("restored").c_str(), TEXT("file")), S_OK) << entry.id;
      std::string restored = GetFile(Win("restored\\file"));
      EXPECT_EQ(Orvane::Crc32Update(0, restored.data(), restored.size()), entry.summary.crc32);
    }
  }
};

TEST_F(StoreConcurrency, ThreadsInTwoProcesses) {
  BackUp([&] {
    PutFile(Win("seed.bin"), "seed");
    return Win("seed.bin");
  }());
  SetVariable("VXTEST_CHILD_BASE", Narrow(Win("w")).c_str());
  int childStatus = -1;
  std::thread child([&]() { childStatus = RunChild("DISABLED_Churn"); });
  Churn(Win("w"), "parent", kThreads, 3.0, 64 * 1024);
  child.join();
  EXPECT_EQ(childStatus, 0);
  CheckQuarantine(false);
}

TEST_F(StoreConcurrency, ProcessesKilledDuringBackups) {
  if (vxplat::RunningUnderWine()) {
    GTEST_SKIP()
        << "under Wine a process ended from one of its threads can hang in its exit; runs on Linux and Windows";
  }
  SetVariable("VXTEST_CHILD_BASE", Narrow(Win("w")).c_str());
  for (int run = 0; run < kCrashRuns; ++run) {
    SetVariable("VXTEST_CRASH_SEED", std::to_string(run + 1).c_str());
    int status = RunChild("DISABLED_BackUpUntilKilled");
    EXPECT_NE(status, 0) << "the child was to die mid-work";
  }
  store_ = NewStore();
  CheckQuarantine(true);
  EXPECT_FALSE(List().empty()) << "the children backed nothing up before they died";
}

}  // namespace
}  // namespace vxtest
