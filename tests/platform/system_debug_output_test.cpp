// Debugger output goes to standard error as UTF-8.
#include <gtest/gtest.h>

#include "platform/win32.h"

namespace {

// Captures standard error around wide and narrow calls and expects their text in order, line ends
// unchanged, with the null string adding nothing.
TEST(SystemDebugOutput, WritesUtf8ToStandardError) {
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"[zelvo][Release] vxbak.dll DebugLevel trace \u00e9\r\n");
  OutputDebugStringA("narrow\r\n");
  OutputDebugStringW(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[zelvo][Release] vxbak.dll DebugLevel trace \xC3\xA9\r\nnarrow\r\n");
}

}  // namespace
