// File handles: reading, writing, positions and sizes, folders, pipes, and
// what a handle may do with the access it was opened with.
#include <gtest/gtest.h>

#include "files_test_util.h"
#include "support/temp_drive.h"

namespace vxtest {
namespace {

// Drives open handles through reads, writes, moves and size changes, and checks both the results
// and the errors of calls a handle must refuse. Most steps within a test build on the position,
// size or content the previous ones left, so their order matters. Handles are mostly held in
// UniqueHandle; where closing is itself the event under test, the code closes them by hand.
// OpenForWriting shares nothing, so a file has to be closed before it is opened that way again.
class Handles : public TempDriveTest {};

TEST_F(Handles, WriteSeekReadAndSize) {
  UniqueHandle file(OpenForWriting(Win("f.bin"), CREATE_NEW));
  ASSERT_TRUE(file.Valid());
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file.Get(), "0123456789", 10, &done, nullptr));
  EXPECT_EQ(done, 10u);
  struct Case {
    LONG distance;
    DWORD method;
    DWORD position;
  } moves[] = {{2, FILE_BEGIN, 2}, {3, FILE_CURRENT, 5}, {-4, FILE_END, 6}, {-6, FILE_CURRENT, 0}};
  // The write left the position at 10. The moves then give 2, 2 + 3 = 5, 10 - 4 = 6 and 6 - 6 = 0,
  // and the last one puts the read below at the start.
  for (const auto& m : moves) EXPECT_EQ(SetFilePointer(file.Get(), m.distance, nullptr, m.method), m.position);
  char buffer[16] = {};
  // Asks for 16 bytes where 10 remain; a short read is a success, and done holds the real count.
  ASSERT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "0123456789");
  ASSERT_TRUE(ReadFile(file.Get(), buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u);  // at the end: success with nothing read

  // From the end at 10, going back 11 would land at -1, which is refused.
  EXPECT_EQ(SetFilePointer(file.Get(), -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(file.Get(), 0, nullptr, FILE_CURRENT), 10u);  // unchanged by the failed move

  // Positions past 4 GiB need the high word; a low word of all ones is told
  // from failure by a last error of 0.
  LONG high = 1;
  // The marker shows that the successful move really stores 0, the only thing separating its
  // result from INVALID_SET_FILE_POINTER.
  SetLastError(1234);
  // With a high word given, the -1 is taken as the low half 0xFFFFFFFF, so the target is
  // 0x1FFFFFFFF. That lies far past the end, yet moving alone does not grow the file.
  EXPECT_EQ(SetFilePointer(file.Get(), -1, &high, FILE_BEGIN), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(high, 1);
  LARGE_INTEGER distance, position;
  distance.QuadPart = 0;
  // A move by zero reads the full 64-bit position without changing it.
  ASSERT_TRUE(SetFilePointerEx(file.Get(), distance, &position, FILE_CURRENT));
  EXPECT_EQ(position.QuadPart, 0x1FFFFFFFFLL);
  EXPECT_EQ(SetFilePointer(file.Get(), 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);  // needs the high word
  if (!WineDiffers("Wine answers the low word of a position past 4 GiB without setting an error")) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }

  // Cutting and extending at the position.
  EXPECT_EQ(SetFilePointer(file.Get(), 4, nullptr, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(file.Get()));
  // Starts at 7 so that the 0 expected below must have been written by the call.
  DWORD sizeHigh = 7;
  EXPECT_EQ(GetFileSize(file.Get(), &sizeHigh), 4u);
  EXPECT_EQ(sizeHigh, 0u);
  // Position 100 is past the current size of 4, so this time SetEndOfFile extends the file.
  distance.QuadPart = 100;
  ASSERT_TRUE(SetFilePointerEx(file.Get(), distance, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file.Get()));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file.Get(), &size));
  EXPECT_EQ(size.QuadPart, 100);
  EXPECT_TRUE(FlushFileBuffers(file.Get()));

  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(file.Get(), &info));
  EXPECT_EQ(info.nFileSizeLow, 100u);
  EXPECT_EQ(info.nNumberOfLinks, 1u);
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  // The two halves are joined because either one alone may be zero in a valid index.
  EXPECT_NE(info.nFileIndexLow | info.nFileIndexHigh, 0u);
}

TEST_F(Handles, AccessIsChecked) {
  PutFile(Win("f.txt"), "abc");
  UniqueHandle reader(OpenForReading(Win("f.txt")));
  // Starts at 99 to show that a refused write still sets the count to 0.
  DWORD done = 99;
  EXPECT_FALSE(WriteFile(reader.Get(), "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(SetEndOfFile(reader.Get()));
  UniqueHandle writer(CreateFileW(Win("f.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  char byte;
  EXPECT_FALSE(ReadFile(writer.Get(), &byte, 1, &done, nullptr));
  if (!WineDiffers("Wine answers ERROR_INVALID_HANDLE for a handle without the right")) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(GetFile(Win("f.txt")), "abc");
}

TEST_F(Handles, TruncateAndAppendDispositions) {
  PutFile(Win("f.txt"), "abcdef");
  {
    UniqueHandle file(OpenForWriting(Win("f.txt"), TRUNCATE_EXISTING));
    ASSERT_TRUE(file.Valid());
    EXPECT_EQ(GetFileSize(file.Get(), nullptr), 0u);
  }
  {
    // Opening keeps the file, now empty, and starts at position 0, so two bytes written make a
    // size of 2. The last open finds that same size.
    UniqueHandle file(OpenForWriting(Win("f.txt"), OPEN_ALWAYS));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file.Get(), "xy", 2, &done, nullptr));
  }
  UniqueHandle file(OpenForWriting(Win("f.txt"), OPEN_ALWAYS));  // keeps the content
  EXPECT_EQ(GetFileSize(file.Get(), nullptr), 2u);
}

TEST_F(Handles, FoldersOpenWithBackupSemantics) {
  ASSERT_TRUE(CreateDirectoryW(Win("dir").c_str(), nullptr));
  EXPECT_EQ(CreateFileW(Win("dir").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // GENERIC_READ does not include the right to change times, so FILE_WRITE_ATTRIBUTES is requested
  // for SetFileTime below.
  UniqueHandle folder(CreateFileW(Win("dir").c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(folder.Valid());
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(folder.Get(), &info));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  FILETIME written;
  ASSERT_TRUE(GetFileTime(folder.Get(), nullptr, nullptr, &written));
  EXPECT_TRUE(SetFileTime(folder.Get(), nullptr, nullptr, &written));
  char byte;
  DWORD done;
  // The flag opens the folder for its information only; reading bytes fails even with
  // GENERIC_READ.
  EXPECT_FALSE(ReadFile(folder.Get(), &byte, 1, &done, nullptr));
}

TEST_F(Handles, DeleteOnClose) {
  // A plain HANDLE, because the file must exist up to the explicit close and be gone right after
  // it.
  HANDLE file =
      CreateFileW(Win("temp.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_NE(GetFileAttributesW(Win("temp.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(GetFileAttributesW(Win("temp.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Handles, PipesCannotSeek) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  UniqueHandle reader(readEnd), writer(writeEnd);
  DWORD done = 0;
  // Both ends belong to this thread, so the write has to fit the pipe's buffer; nobody else could
  // drain it.
  ASSERT_TRUE(WriteFile(writer.Get(), "hello", 5, &done, nullptr));
  char buffer[16];
  ASSERT_TRUE(ReadFile(reader.Get(), buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "hello");  // what the pipe has, without waiting for more

  for (HANDLE end : {reader.Get(), writer.Get()}) {
    // INVALID_SET_FILE_POINTER can also be a valid low word, so only a nonzero last error proves
    // the failure. Clearing it first rules out a leftover.
    SetLastError(0);
    EXPECT_EQ(SetFilePointer(end, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    EXPECT_FALSE(SetFilePointerEx(end, zero, nullptr, FILE_CURRENT));
  }

  // Release gives up ownership, so the handle is closed once, here, and not again at the end of
  // the scope. With the pipe already emptied and no writer left, the read fails instead of
  // waiting.
  CloseHandle(writer.Release());
  EXPECT_FALSE(ReadFile(reader.Get(), buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));

  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  UniqueHandle writer2(writeEnd);
  // The read end of the second pipe is closed directly and never handed to an owner. The first
  // pipe's reader still holds its own handle, so reusing the variables loses nothing.
  CloseHandle(readEnd);
  // The reader is gone: the write fails instead of ending the process.
  EXPECT_FALSE(WriteFile(writer2.Get(), "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
}

}  // namespace
}  // namespace vxtest
