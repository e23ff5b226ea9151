// The fault-injection seam and the disk-space override.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "files_test_util.h"
#include "platform/fault.h"
#include "support/temp_drive.h"

namespace vxtest {
namespace {

class Seam : public TempDriveTest {
 protected:
  void SetUp() override {
    TempDriveTest::SetUp();
    if (!vxplat::FaultsAvailable()) GTEST_SKIP() << "no fault seam on this platform";
    PutFile(Win("f.txt"), "x");
  }
  bool Attributes() { return GetFileAttributesW(Win("f.txt").c_str()) != INVALID_FILE_ATTRIBUTES; }
};

TEST_F(Seam, TheNthCallFailsThenCallsSucceedAgain) {
  vxplat::FailNext("GetFileAttributesW", ERROR_SHARING_VIOLATION, 3);
  WIN32_FILE_ATTRIBUTE_DATA data;
  EXPECT_TRUE(GetFileAttributesExW(Win("f.txt").c_str(), GetFileExInfoStandard, &data));  // another function
  EXPECT_TRUE(Attributes());
  EXPECT_TRUE(Attributes());
  SetLastError(0);
  EXPECT_FALSE(Attributes());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Attributes());
  EXPECT_TRUE(Attributes());

  vxplat::FailNext("GetFileAttributesW", ERROR_ACCESS_DENIED);
  vxplat::ClearFaults();
  EXPECT_TRUE(Attributes());
}

TEST_F(Seam, FaultsDueOnTheSameCallFailOneAfterTheOther) {
  vxplat::FailNext("GetFileAttributesW", ERROR_ACCESS_DENIED, 1);
  vxplat::FailNext("GetFileAttributesW", ERROR_SHARING_VIOLATION, 1);
  EXPECT_FALSE(Attributes());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(Attributes());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Attributes());
}

TEST_F(Seam, OneFaultFailsExactlyOneCallAcrossThreads) {
  vxplat::FailNext("GetFileAttributesW", ERROR_BUSY, 50);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!Attributes()) failures++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 1);
}

// Every seam-aware function fails with the chosen error and does nothing else.
TEST_F(Seam, EveryFunctionHasTheSeam) {
  ScopedHandle file(OpenForWriting(Win("f.txt"), OPEN_EXISTING));
  ASSERT_TRUE(file.Valid());
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(Win("*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  char byte = 0;
  DWORD done = 0;
  LARGE_INTEGER large = {};
  FILETIME time = {1, 1};
  SYSTEMTIME calendar = {2020, 1, 0, 1, 0, 0, 0, 0};
  WORD date = 0, dos = 0;
  WCHAR buffer[MAX_PATH];
  BY_HANDLE_FILE_INFORMATION info;
  WIN32_FILE_ATTRIBUTE_DATA data;
  ULARGE_INTEGER space;
  HANDLE pipeRead, pipeWrite;
  struct Case {
    const char* name;
    std::function<bool()> fails;  // true when the call reported failure
  } cases[] = {
      {"CreateFileW", [&] { return OpenForReading(Win("f.txt")) == INVALID_HANDLE_VALUE; }},
      {"CloseHandle", [&] { return !CloseHandle(file.Get()); }},
      {"ReadFile", [&] { return !ReadFile(file.Get(), &byte, 1, &done, nullptr); }},
      {"WriteFile", [&] { return !WriteFile(file.Get(), "y", 1, &done, nullptr); }},
      {"SetFilePointer",
       [&] { return SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER; }},
      {"SetFilePointerEx", [&] { return !SetFilePointerEx(file.Get(), large, nullptr, FILE_BEGIN); }},
      {"GetFileSize", [&] { return GetFileSize(file.Get(), nullptr) == INVALID_FILE_SIZE; }},
      {"GetFileSizeEx", [&] { return !GetFileSizeEx(file.Get(), &large); }},
      {"GetFileInformationByHandle", [&] { return !GetFileInformationByHandle(file.Get(), &info); }},
      {"GetFileTime", [&] { return !GetFileTime(file.Get(), nullptr, nullptr, &time); }},
      {"SetFileTime", [&] { return !SetFileTime(file.Get(), nullptr, nullptr, &time); }},
      {"SetEndOfFile", [&] { return !SetEndOfFile(file.Get()); }},
      {"FlushFileBuffers", [&] { return !FlushFileBuffers(file.Get()); }},
      {"CreatePipe", [&] { return !CreatePipe(&pipeRead, &pipeWrite, nullptr, 0); }},
      {"GetFileAttributesW", [&] { return !Attributes(); }},
      {"GetFileAttributesExW",
       [&] { return !GetFileAttributesExW(Win("f.txt").c_str(), GetFileExInfoStandard, &data); }},
      {"SetFileAttributesW", [&] { return !SetFileAttributesW(Win("f.txt").c_str(), FILE_ATTRIBUTE_READONLY); }},
      {"CreateDirectoryW", [&] { return !CreateDirectoryW(Win("newdir").c_str(), nullptr); }},
      {"RemoveDirectoryW", [&] { return !RemoveDirectoryW(Win("ProgramData").c_str()); }},
      {"DeleteFileW", [&] { return !DeleteFileW(Win("f.txt").c_str()); }},
      {"MoveFileExW", [&] { return !MoveFileExW(Win("f.txt").c_str(), Win("g.txt").c_str(), 0); }},
      {"MoveFileW", [&] { return !MoveFileW(Win("f.txt").c_str(), Win("g.txt").c_str()); }},
      {"CopyFileW", [&] { return !CopyFileW(Win("f.txt").c_str(), Win("g.txt").c_str(), TRUE); }},
      {"GetDiskFreeSpaceExW", [&] { return !GetDiskFreeSpaceExW(Win("").c_str(), &space, nullptr, nullptr); }},
      {"GetLongPathNameW", [&] { return GetLongPathNameW(Win("f.txt").c_str(), buffer, MAX_PATH) == 0; }},
      {"GetShortPathNameW", [&] { return GetShortPathNameW(Win("f.txt").c_str(), buffer, MAX_PATH) == 0; }},
      {"GetFullPathNameW", [&] { return GetFullPathNameW(Win("f.txt").c_str(), MAX_PATH, buffer, nullptr) == 0; }},
      {"GetCurrentDirectoryW", [&] { return GetCurrentDirectoryW(MAX_PATH, buffer) == 0; }},
      {"SetCurrentDirectoryW", [&] { return !SetCurrentDirectoryW(Win("").c_str()); }},
      {"GetTempPathW", [&] { return GetTempPathW(MAX_PATH, buffer) == 0; }},
      {"FindFirstFileW", [&] { return FindFirstFileW(Win("*").c_str(), &found) == INVALID_HANDLE_VALUE; }},
      {"FindNextFileW", [&] { return !FindNextFileW(search, &found); }},
      {"FindClose", [&] { return !FindClose(search); }},
      {"FileTimeToSystemTime", [&] { return !FileTimeToSystemTime(&time, &calendar); }},
      {"SystemTimeToFileTime", [&] { return !SystemTimeToFileTime(&calendar, &time); }},
      {"FileTimeToLocalFileTime", [&] { return !FileTimeToLocalFileTime(&time, &time); }},
      {"LocalFileTimeToFileTime", [&] { return !LocalFileTimeToFileTime(&time, &time); }},
      {"SystemTimeToTzSpecificLocalTime",
       [&] { return !SystemTimeToTzSpecificLocalTime(nullptr, &calendar, &calendar); }},
      {"TzSpecificLocalTimeToSystemTime",
       [&] { return !TzSpecificLocalTimeToSystemTime(nullptr, &calendar, &calendar); }},
      {"FileTimeToDosDateTime", [&] { return !FileTimeToDosDateTime(&time, &date, &dos); }},
      {"DosDateTimeToFileTime", [&] { return !DosDateTimeToFileTime(0x0021, 0, &time); }},
  };
  for (const auto& c : cases) {
    vxplat::FailNext(c.name, 4321);
    SetLastError(0);
    EXPECT_TRUE(c.fails()) << c.name;
    EXPECT_EQ(GetLastError(), 4321u) << c.name;
  }
  // Nothing was done by the failing calls.
  EXPECT_EQ(GetFileAttributesW(Win("f.txt").c_str()), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFile(Win("f.txt")), "x");
  EXPECT_EQ(GetFileAttributesW(Win("newdir").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(Win("g.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(FindClose(search));
}

TEST_F(Seam, DiskSpaceOverride) {
  ULARGE_INTEGER available, total, free;
  vxplat::OverrideDiskSpace(5000, 1ull << 30);
  ASSERT_TRUE(GetDiskFreeSpaceExW(Win("").c_str(), &available, &total, &free));
  EXPECT_EQ(available.QuadPart, 5000u);
  EXPECT_EQ(total.QuadPart, 1ull << 30);
  EXPECT_EQ(free.QuadPart, 5000u);
  vxplat::ClearDiskSpaceOverride();
  ASSERT_TRUE(GetDiskFreeSpaceExW(Win("").c_str(), &available, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(available.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExW(Win("f.txt").c_str(), &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

}  // namespace
}  // namespace vxtest
