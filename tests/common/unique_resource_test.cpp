// The holder closes each live value exactly once, whichever way it leaves.
#include "common/unique_resource.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/unique_handle.h"

namespace {

std::vector<int> closed;

struct CountingTraits {
  using Value = int;
  static int Empty() { return -1; }
  static bool Live(int value) { return value >= 0; }
  static void Close(int value) { closed.push_back(value); }
};
using Held = Orvane::UniqueResource<CountingTraits>;

class UniqueResource : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(UniqueResource, ClosesEachLiveValueOnce) {
  {
    Held a(1);
    Held b(std::move(a));  // moved: only b closes
    EXPECT_FALSE(a.Valid());
    Held c(2);
    c = std::move(b);  // 2 closes now, 1 when c goes
    EXPECT_EQ(closed, std::vector<int>{2});
    c.Reset(3);    // 1 closes
    *c.Put() = 4;  // 3 closes, 4 is taken over
    Held released(5);
    EXPECT_EQ(released.Release(), 5);  // given up, never closed
    Held empty;
    empty.Reset();
  }
  EXPECT_EQ(closed, (std::vector<int>{2, 1, 3, 4}));
}

TEST_F(UniqueResource, NeitherFailureValueOfAHandleIsLive) {
  // CreateFileW fails with INVALID_HANDLE_VALUE, other handle functions with
  // null: closing either would be a fault.
  EXPECT_FALSE(Orvane::UniqueHandle(INVALID_HANDLE_VALUE).Valid());
  EXPECT_FALSE(Orvane::UniqueHandle(nullptr).Valid());
  EXPECT_FALSE(Orvane::UniqueFindHandle(INVALID_HANDLE_VALUE).Valid());
  EXPECT_FALSE(Orvane::UniqueModule(nullptr).Valid());
}

}  // namespace
