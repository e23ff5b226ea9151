// The standard handles and the console queries: what is a terminal answers
// as a console does, anything else fails as a file or pipe fails on Windows.
#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

TEST(SystemConsole, StandardHandlesAreStableAndOutliveTheirClosing) {
  HANDLE first = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), first);
  EXPECT_NE(GetStdHandle(STD_OUTPUT_HANDLE), first);

  // Closing the handle leaves the process's standard error open: a new
  // handle still writes.
  ASSERT_TRUE(CloseHandle(first));
  HANDLE again = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(again, "", 0, &written, nullptr));
  EXPECT_TRUE(WriteFile(again, "\n", 1, &written, nullptr));
  EXPECT_EQ(written, 1u);

  SetLastError(0);
  EXPECT_EQ(GetStdHandle(7), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SystemConsole, QueriesAnswerForTerminalsOnly) {
  HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (GetConsoleMode(output, &mode)) {
    // Run by hand on a terminal.
    ASSERT_TRUE(GetConsoleScreenBufferInfo(output, &info));
    EXPECT_GT(info.srWindow.Right - info.srWindow.Left + 1, 0);
    EXPECT_TRUE(WriteConsoleW(output, u"", 0, nullptr, nullptr));
  } else {
    // Under the test runner standard error is a file or a pipe.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetConsoleScreenBufferInfo(output, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(WriteConsoleW(output, u"x", 1, nullptr, nullptr));
  }
  // A handle that is no file at all.
  EXPECT_FALSE(GetConsoleMode(nullptr, &mode));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
