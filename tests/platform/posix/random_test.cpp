#include <gtest/gtest.h>

#include <vector>

#include "platform/console.h"
#include "platform/posix/dos_posix.h"

namespace posix {
namespace {

TEST(RandomBelow, StaysInRangeAndReachesEveryValue) {
  RandomReset(7);
  for (int32_t n : {1, 2, 3, 7, 63, 1000}) {
    SCOPED_TRACE(n);
    std::vector<int> seen(static_cast<size_t>(n), 0);
    for (int i = 0; i < 200 * n; ++i) {
      int32_t v = RandomBelow(n);
      ASSERT_GE(v, 0);
      ASSERT_LT(v, n);
      ++seen[static_cast<size_t>(v)];
    }
    for (int32_t v = 0; v < n; ++v) EXPECT_GT(seen[static_cast<size_t>(v)], 0) << v;
  }
}

TEST(RandomBelow, NothingBelowOne) {
  for (int32_t n : {0, -1, -2147483647}) EXPECT_EQ(RandomBelow(n), 0) << n;
}

// With a bound of 3 * 2^29, 32 random bits taken modulo the bound would put
// about 60% of the draws in the lower half.
TEST(RandomBelow, LargeBoundIsNotBiased) {
  RandomReset(11);
  const int32_t n = 3 << 29;
  int low = 0;
  const int draws = 30000;
  for (int i = 0; i < draws; ++i)
    if (RandomBelow(n) < n / 2) ++low;
  EXPECT_NEAR(static_cast<double>(low) / draws, 0.5, 0.02);
}

TEST(RandomBelow, SameSeedSameNumbers) {
  RandomReset(5);
  std::vector<int32_t> a, b;
  for (int i = 0; i < 20; ++i) a.push_back(RandomBelow(1000));
  RandomReset(5);
  for (int i = 0; i < 20; ++i) b.push_back(RandomBelow(1000));
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace posix
