// A lost index is rebuilt from the archives.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/store_test_support.h"

namespace vxtest {
namespace {

class Rebuild : public StoreTest {};

TEST_F(Rebuild, EveryArchiveGetsItsRowBack) {
  PutFile(Win("a\\One.exe"), "one");
  PutFile(Win("b\\two.exe"), "two");
  BackupRecord one;
  BackUp(Win("a\\One.exe"), &one);
  BackUp(Win("b\\two.exe"));
  struct Loss {
    const char* what;
    std::string bytes;  // what stands at bakdb.db afterwards; "-" for nothing
  } losses[] = {{"deleted", "-"}, {"damaged", std::string(8192, '\x77')}};
  for (const Loss& loss : losses) {
    store_.Reset();
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(HostQuarantine(std::string("bakdb.db") + suffix), ignored);
    }
    if (loss.bytes != "-") PutFile(QuarantineFolder() + TEXT("\\bakdb.db"), loss.bytes);
    store_ = NewStore();
    std::vector<Listed> listed = List();
    ASSERT_EQ(listed.size(), 2u) << loss.what;
    std::vector<std::string> paths = {Narrow(listed[0].path), Narrow(listed[1].path)};
    std::sort(paths.begin(), paths.end());
    EXPECT_NE(paths[0].find("one.exe"), std::string::npos) << paths[0];  // the canonical path the archive recorded
    EXPECT_NE(paths[1].find("two.exe"), std::string::npos) << paths[1];
    EXPECT_EQ(Narrow(listed[0].summary.trojan_name), "Trojan.Test");
    BackupId id = {sizeof(BackupId), 0, listed[0].id};
    EXPECT_EQ(store_->Restore(&id, TRUE, Win("restored").c_str(), TEXT("file")), S_OK) << loss.what;
  }
  // The rebuilt rows are not made twice by a later object.
  store_ = NewStore();
  EXPECT_EQ(List().size(), 2u);
}

}  // namespace
}  // namespace vxtest
