#include <gtest/gtest.h>

#include <cstdio>

// The runner prints its own verdict line, so that the result survives hosts
// that keep only the low bits of an exit code.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  std::printf("vxbak_tests: %d passed, %d failed, %d skipped\n", unit.successful_test_count(), unit.failed_test_count(),
              unit.skipped_test_count());
  return result == 0 ? 0 : 1;
}
