// The double quotient of two wide integers against exact rational arithmetic:
// it must be the correctly rounded value of the exact quotient.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "exact_quotient.h"
#include "geometry.h"
#include "zonetest.h"

namespace zonetest_test {
namespace {

using zonetest::Wide;

// q is n / d (n, d > 0) rounded to nearest, ties to even.
::testing::AssertionResult correctly_rounded(Bits n, Bits d, double q) {
  if (against_interval(n, d, q) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "quotient " << q << " is not the nearest double";
}

TEST(Quotient, IsTheCorrectlyRoundedExactQuotient) {
  std::mt19937_64 rng(20261216);
  // Numerators as wide as the region and crossing products get (about 2^97),
  // denominators up to 2^66, and sizes that make quotients of every magnitude.
  for (int trial = 0; trial < 200000; ++trial) {
    const int n_bits = 1 + static_cast<int>(rng() % 97), d_bits = 1 + static_cast<int>(rng() % 66);
    const Bits n = ((Bits(rng()) << 64) | rng()) >> (128 - n_bits);
    const Bits d = ((((Bits(rng()) << 64) | rng()) >> (128 - d_bits)) | 1);
    const double q = zonetest::quotient(Wide(n), Wide(d));
    ASSERT_TRUE(correctly_rounded(n, d, q)) << "trial " << trial;
    ASSERT_EQ(zonetest::quotient(-Wide(n), Wide(d)), -q);
    ASSERT_EQ(zonetest::quotient(Wide(n), -Wide(d)), -q);
  }
}

TEST(Quotient, RoundsOnce) {
  // The exact quotient 2^53 + 3 - 1/d lies just below a midpoint between two
  // doubles. Rounding the fraction first gives 1, and the sum 2^53 + 3 then
  // ties and goes to 2^53 + 4; the correct rounding is 2^53 + 2.
  const Wide d = (Wide(1) << 60) + 3;
  const Wide n = ((Wide(1) << 53) + 3) * d - 1;
  EXPECT_EQ(zonetest::quotient(n, d), std::ldexp(1.0, 53) + 2);
  EXPECT_EQ(zonetest::quotient(-n, d), -(std::ldexp(1.0, 53) + 2));
}

// A crossing point just beside the anchor's coordinate, far from the origin,
// must not be taken as lying on it.
TEST(Quotient, RegionTestAboveTwoToTheFiftyThird) {
  const int32_t edge[] = {1500000000, -1000000000, 1500000001, 1155872255};
  EXPECT_EQ(is_obj_inside(2147483647, -1000000257, 2147483647, -1000000256, 3, edge, 1), 0);
}

}  // namespace
}  // namespace zonetest_test
