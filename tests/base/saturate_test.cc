/*
 * Checks 64-bit addition and subtraction that stop at the ends of the range.
 */
#include "kiv/base/saturate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(SaturateTest, ClampsAtTheEndsInsteadOfWrapping) {
  struct Case {
    int64_t a, b, sum, diff;
  };
  // Each row tests both operations on the same pair. In the last, 0 - kMin would be 2^63, one more
  // than kMax, so it gives kMax.
  const Case cases[] = {
      {1, 2, 3, -1},
      {kMax, 1, kMax, kMax - 1},
      {kMin, -1, kMin, kMin + 1},
      {kMin, 1, kMin + 1, kMin},  // a far-past expiry minus now stays far past
      {-1'000'000'000'000, kMax, kMax - 1'000'000'000'000, kMin},
      {0, kMin, kMin, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kiv::base::AddSaturating(c.a, c.b), c.sum) << c.a << " + " << c.b;
    EXPECT_EQ(kiv::base::SubSaturating(c.a, c.b), c.diff) << c.a << " - " << c.b;
  }
}

}  // namespace
