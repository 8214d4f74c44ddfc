// The double quotient of two wide integers against exact rational arithmetic:
// it must be the correctly rounded value of the exact quotient.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "geometry.h"
#include "zonetest.h"

namespace zonetest_test {
namespace {

using zonetest::Wide;
__extension__ typedef unsigned __int128 Bits;

int bit_length(Bits v) {
  int length = 0;
  for (; v != 0; v >>= 1) ++length;
  return length;
}

// Sign of n / d - m * 2^e, exactly, for n >= 0, 0 < d < 2^70, 0 <= m < 2^56.
int compare(Bits n, Bits d, Bits m, int e) {
  const Bits md = m * d;  // below 2^126
  if (e >= 0) {
    if (e + bit_length(md) > 127) return -1;  // m * d * 2^e >= 2^127 > n
    const Bits right = md << e;
    return n < right ? -1 : n > right ? 1 : 0;
  }
  if (n != 0 && bit_length(n) - e > 127) return 1;  // n * 2^-e >= 2^127 > m * d
  const Bits left = n << -e;
  return left < md ? -1 : left > md ? 1 : 0;
}

// A positive double as m * 2^e with an integer m.
void split(double v, Bits* m, int* e) {
  int exponent = 0;
  const double fraction = std::frexp(v, &exponent);
  *m = static_cast<Bits>(std::ldexp(fraction, 53));
  *e = exponent - 53;
}

// The midpoint of two positive doubles, as m * 2^e.
void midpoint(double a, double b, Bits* m, int* e) {
  Bits ma, mb;
  int ea, eb;
  split(a, &ma, &ea);
  split(b, &mb, &eb);
  const int common = std::min(ea, eb) - 1;
  *m = ((ma << (ea - common)) + (mb << (eb - common))) / 2;
  *e = common;
}

// q is n / d (n, d > 0) rounded to nearest, ties to even.
::testing::AssertionResult correctly_rounded(Bits n, Bits d, double q) {
  Bits m;
  int e;
  split(q, &m, &e);
  const bool even = (m & 1) == 0;
  midpoint(std::nextafter(q, 0.0), q, &m, &e);
  const int below = compare(n, d, m, e);
  midpoint(q, std::nextafter(q, INFINITY), &m, &e);
  const int above = compare(n, d, m, e);
  if ((below > 0 || (below == 0 && even)) && (above < 0 || (above == 0 && even)))
    return ::testing::AssertionSuccess();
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
