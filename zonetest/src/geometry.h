// Shared pieces of the region and crossing tests: anchor points and the
// exact-integer / double-quotient arithmetic both tests use.
#ifndef ZONETEST_GEOMETRY_H
#define ZONETEST_GEOMETRY_H

#include <cmath>
#include <cstdint>
#include <optional>

namespace zonetest {

// Products of up to three coordinate differences need up to 96 bits, so every
// product is formed in 128 bits; for small coordinates this equals 64-bit math.
__extension__ typedef __int128 Wide;

// Box edges and anchor points are widened to 64 bits so that right - 1 and
// left + right cannot overflow.
struct Point {
  int64_t x;
  int64_t y;
};

struct Box {
  int64_t left;
  int64_t top;
  int64_t right;
  int64_t bottom;
};

// The point of the box selected by anchor kinds 0..4; nothing for other kinds,
// whose meaning differs between the two tests.
std::optional<Point> anchor_point(const Box &box, int32_t anchor_kind);

// Middle of the box's right column (anchor kind 4).
Point right_middle(const Box &box);

// Quotient of two exact integers in double precision, correctly rounded
// (one rounding, to nearest, ties to even), as if the integers were exact
// rationals. Integers up to 2^53 convert to double exactly, and IEEE division
// of exact operands is correctly rounded, so they are divided directly.
// Larger ones would be rounded before the division, and rounding the integer
// quotient and the fraction separately rounds twice; either can move a
// quotient just beside a coordinate onto it. Their quotient is built by long
// division instead: at least 62 significant bits of the exact quotient, with
// a sticky low bit standing for any non-zero remainder, rounded once by the
// conversion to double. The denominator must be non-zero.
inline double quotient(Wide numerator, Wide denominator) {
  constexpr Wide kExactInDouble = Wide(1) << 53;
  auto exact = [](Wide v) { return v <= kExactInDouble && v >= -kExactInDouble; };
  if (exact(numerator) && exact(denominator)) {
    return static_cast<double>(numerator) / static_cast<double>(denominator);
  }
  __extension__ typedef unsigned __int128 Bits;
  auto magnitude = [](Wide v) { return v < 0 ? Bits(0) - Bits(v) : Bits(v); };
  auto bit_length = [](Bits v) {
    int length = 0;
    for (; v != 0; v >>= 1) ++length;
    return length;
  };
  const bool negative = (numerator < 0) != (denominator < 0);
  const Bits n = magnitude(numerator), d = magnitude(denominator);
  constexpr int kKeptBits = 62;  // 53 of the double, 9 below them for rounding
  Bits whole = n / d, rest = n % d;
  int exponent = 0;
  if (bit_length(whole) > kKeptBits) {
    // Too many bits already: fold the ones beyond kKeptBits into the sticky bit.
    exponent = bit_length(whole) - kKeptBits;
    const bool dropped = (whole & ((Bits(1) << exponent) - 1)) != 0;
    whole = (whole >> exponent) | Bits(dropped || rest != 0);
    rest = 0;
  }
  // Too few bits: bring down further bits of the fraction, as many at a time
  // as the remainder (below the denominator) can be shifted without overflow.
  const int room = 127 - bit_length(d);
  while (whole != 0 || rest != 0) {
    const int need = kKeptBits - bit_length(whole);
    if (need <= 0 || room <= 0) break;
    const int step = need < room ? need : room;
    rest <<= step;
    whole = (whole << step) | (rest / d);
    rest %= d;
    exponent -= step;
  }
  const double rounded =
      std::ldexp(static_cast<double>(static_cast<uint64_t>(whole | Bits(rest != 0))), exponent);
  return negative ? -rounded : rounded;
}

// v lies between a and b, both included, in either order.
inline bool between(double v, double a, double b) {
  return a <= b ? (a <= v && v <= b) : (b <= v && v <= a);
}

}  // namespace zonetest

#endif
