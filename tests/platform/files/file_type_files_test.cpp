// What a name stands for: GetFileType of an opened handle, the device bit of
// the attributes, and opening a FIFO, which answers at once as a Windows pipe
// does instead of waiting for its other end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "files_test_util.h"
#include "support/temp_drive.h"

namespace vxtest {
namespace {

class FileType : public TempDriveTest {
 protected:
  void SetUp() override {
    TempDriveTest::SetUp();
    VXTEST_POSIX_LAYER_ONLY("FIFOs, sockets and devices made and reached with the host's own names");
    std::filesystem::create_directories(Host("c/folder"));
    std::ofstream(Host("c/file.txt")) << "bytes";
    ASSERT_EQ(std::system(("mkfifo '" + Host("c/fifo") + "'").c_str()), 0);
  }
};

// Opens `path` for reading on a thread; a call still waiting after 20 s fails
// the test and is released by opening the FIFO's other end.
HANDLE OpenWithin20Seconds(const WString& path, const WString& fifo) {
  std::promise<HANDLE> opened;
  std::future<HANDLE> result = opened.get_future();
  std::thread opener([&] { opened.set_value(OpenForReading(path)); });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "opening waited for the FIFO's other end";
    UniqueHandle release(OpenForWriting(fifo, OPEN_EXISTING));
    opener.join();
    return result.get();
  }
  opener.join();
  return result.get();
}

TEST_F(FileType, TellsFilesFromPipesAndDevices) {
  struct Case {
    const char* what;
    WString path;
    DWORD type;
    bool device;  // FILE_ATTRIBUTE_DEVICE in the attributes
  } cases[] = {
      {"a file", Win("file.txt"), FILE_TYPE_DISK, false},
      {"a FIFO with no writer", Win("fifo"), FILE_TYPE_PIPE, true},
      {"a character device", W("Z:\\dev\\zero"), FILE_TYPE_CHAR, true},
      {"a file the kernel generates", W("Z:\\proc\\self\\status"), FILE_TYPE_CHAR, false},
  };
  for (const Case& c : cases) {
    UniqueHandle file(OpenWithin20Seconds(c.path, Win("fifo")));
    ASSERT_TRUE(file.Valid()) << c.what << ": " << GetLastError();
    EXPECT_EQ(GetFileType(file.Get()), c.type) << c.what;
    DWORD attributes = GetFileAttributesW(c.path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << c.what;
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_DEVICE) != 0, c.device) << c.what;
  }
  UniqueHandle folder(CreateFileW(Win("folder").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(folder.Valid());
  EXPECT_EQ(GetFileType(folder.Get()), static_cast<DWORD>(FILE_TYPE_DISK)) << "as Windows answers for a folder";
  SetLastError(0);
  EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), static_cast<DWORD>(FILE_TYPE_UNKNOWN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Reads from an opened FIFO still wait for data, as on a Windows pipe: the
// opening only no longer waits.
TEST_F(FileType, AFifoOpenedAtOnceStillDeliversWhatIsWritten) {
  UniqueHandle reader(OpenWithin20Seconds(Win("fifo"), Win("fifo")));
  ASSERT_TRUE(reader.Valid());
  UniqueHandle writer(OpenForWriting(Win("fifo"), OPEN_EXISTING));
  ASSERT_TRUE(writer.Valid());
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(writer.Get(), "pipe", 4, &done, nullptr));
  char buffer[8] = {};
  ASSERT_TRUE(ReadFile(reader.Get(), buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "pipe");
}

TEST_F(FileType, WritingAFifoThatNoOneReadsFailsAtOnce) {
  UniqueHandle writer(
      CreateFileW(Win("fifo").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(writer.Valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
}

}  // namespace
}  // namespace vxtest
