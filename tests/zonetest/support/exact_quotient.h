// Exact rational arithmetic on wide integers, used to check zonetest's double
// quotients: the correctly rounded double of n / d, found by comparing n / d
// exactly with the midpoints between neighbouring doubles.
#ifndef ZONETEST_TEST_EXACT_QUOTIENT_H
#define ZONETEST_TEST_EXACT_QUOTIENT_H

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zonetest_test {

__extension__ typedef __int128 WideInt;
__extension__ typedef unsigned __int128 Bits;

inline int bit_length(Bits v) {
  int length = 0;
  for (; v != 0; v >>= 1) ++length;
  return length;
}

// Sign of n / d - m * 2^e, exactly, for n >= 0, 0 < d < 2^70, 0 <= m < 2^56.
inline int compare(Bits n, Bits d, Bits m, int e) {
  if (n == 0) return m == 0 ? 0 : -1;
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
inline void split(double v, Bits *m, int *e) {
  int exponent = 0;
  const double fraction = std::frexp(v, &exponent);
  *m = static_cast<Bits>(std::ldexp(fraction, 53));
  *e = exponent - 53;
}

// The midpoint of two positive doubles, as m * 2^e.
inline void midpoint(double a, double b, Bits *m, int *e) {
  Bits ma, mb;
  int ea, eb;
  split(a, &ma, &ea);
  split(b, &mb, &eb);
  // Zero has no exponent of its own: give it the other side's, so the shifts
  // below stay within the width (zero's neighbour may be the least subnormal).
  if (ma == 0) ea = eb;
  if (mb == 0) eb = ea;
  const int common = std::min(ea, eb) - 1;
  *m = ((ma << (ea - common)) + (mb << (eb - common))) / 2;
  *e = common;
}

// Where n / d (n, d > 0) lies against the rounding interval of q: -1 below
// it, 0 inside (ties going to q only when q's last bit is even), 1 above.
inline int against_interval(Bits n, Bits d, double q) {
  Bits m;
  int e;
  split(q, &m, &e);
  const bool even = (m & 1) == 0;
  midpoint(std::nextafter(q, 0.0), q, &m, &e);
  const int below = compare(n, d, m, e);
  if (below < 0 || (below == 0 && !even)) return -1;
  midpoint(q, std::nextafter(q, INFINITY), &m, &e);
  const int above = compare(n, d, m, e);
  if (above > 0 || (above == 0 && !even)) return 1;
  return 0;
}

// n / d rounded to the nearest double, ties to even, for |d| below 2^70.
inline double nearest_quotient(WideInt n, WideInt d) {
  if (n == 0) return 0.0;
  const bool negative = (n < 0) != (d < 0);
  const Bits un = n < 0 ? Bits(0) - Bits(n) : Bits(n), ud = d < 0 ? Bits(0) - Bits(d) : Bits(d);
  double q =
      static_cast<double>(un) / static_cast<double>(ud);  // within a few units of the last place
  for (int side; (side = against_interval(un, ud, q)) != 0;)
    q = std::nextafter(q, side > 0 ? INFINITY : 0.0);
  return negative ? -q : q;
}

}  // namespace zonetest_test

#endif
