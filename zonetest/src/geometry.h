// Shared pieces of the region and crossing tests: anchor points and the
// exact-integer / double-quotient arithmetic both tests use.
#ifndef ZONETEST_GEOMETRY_H
#define ZONETEST_GEOMETRY_H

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
std::optional<Point> anchor_point(const Box& box, int32_t anchor_kind);

// Middle of the box's right column (anchor kind 4).
Point right_middle(const Box& box);

// Quotient of two exact integers in double precision. Integers up to 2^53
// convert to double exactly and are divided directly. Larger ones would be
// rounded before the division, which can move a quotient that is exactly a
// coordinate off it (a point beside a vertical edge far from the origin then
// reads as outside), so their quotient is built from the exact integer
// quotient and remainder.
inline double quotient(Wide numerator, Wide denominator) {
  constexpr Wide kExactInDouble = Wide(1) << 53;
  auto exact = [](Wide v) { return v <= kExactInDouble && v >= -kExactInDouble; };
  if (exact(numerator) && exact(denominator)) {
    return static_cast<double>(numerator) / static_cast<double>(denominator);
  }
  const Wide whole = numerator / denominator;
  const Wide rest = numerator % denominator;
  return static_cast<double>(whole) + static_cast<double>(rest) / static_cast<double>(denominator);
}

// v lies between a and b, both included, in either order.
inline bool between(double v, double a, double b) {
  return a <= b ? (a <= v && v <= b) : (b <= v && v <= a);
}

}  // namespace zonetest

#endif
