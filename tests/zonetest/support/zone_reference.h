// The two zone tests written out again the plain way, as the reference the
// library must agree with: the same formulas evaluated with exact integers
// (products of 32-bit coordinates in 128 bits) and the correctly rounded
// quotient, so the answer is right for any 32-bit coordinates.
#ifndef ZONETEST_TEST_ZONE_REFERENCE_H
#define ZONETEST_TEST_ZONE_REFERENCE_H

#include <cstdint>

#include "exact_quotient.h"

namespace zonetest_test {

struct ReferencePoint {
  int64_t x, y;
};

// The anchor point of box b (left, top, right, bottom) for an anchor kind;
// `other` for a kind outside 0..4.
inline ReferencePoint reference_anchor(const int32_t b[4], int32_t kind, ReferencePoint other) {
  const int64_t cx = (int64_t{b[0]} + b[2] - 1) / 2, cy = (int64_t{b[1]} + b[3] - 1) / 2;
  switch (kind) {
    case 0:
      return {cx, cy};
    case 1:
      return {cx, b[1]};
    case 2:
      return {cx, int64_t{b[3]} - 1};
    case 3:
      return {b[0], cy};
    case 4:
      return {int64_t{b[2]} - 1, cy};
    default:
      return other;
  }
}

// v lies between a and b, either way round.
inline bool reference_between(double v, double a, double b) {
  return (a <= v && v <= b) || (b <= v && v <= a);
}

inline int32_t reference_inside(const int32_t box[4], int32_t kind, const int32_t *s, int32_t n) {
  if (n <= 0) return 0;
  const ReferencePoint p = reference_anchor(box, kind, {0, 0});
  const WideInt f = p.x + 1;
  int crossings = 0;
  for (int32_t i = 0; i < n; ++i, s += 4) {
    const int64_t x0 = s[0], y0 = s[1], x1 = s[2], y1 = s[3];
    const WideInt d = f * (y0 - y1);
    if (d == 0) continue;
    const double cx =
        nearest_quotient(f * p.y * (x0 - x1) - f * (WideInt(x0) * y1 - WideInt(y0) * x1), d);
    if (!reference_between(cx, double(p.x), 10000) ||
        !reference_between(cx, double(x0), double(x1))) {
      continue;
    }
    if (x0 == x1 && !reference_between(double(p.y), double(y0), double(y1))) continue;
    if (cx == double(x0) && p.y == y0 && y1 > p.y) continue;
    if (cx == double(x1) && p.y == y1 && y0 > p.y) continue;
    ++crossings;
  }
  return crossings % 2;
}

// Which side of line l the point is on: 0 or 1, 2 on the line itself.
inline int reference_side(ReferencePoint p, const int32_t l[4]) {
  const WideInt a = WideInt(p.y - l[1]) * (int64_t{l[2]} - l[0]);
  const WideInt b = WideInt(p.x - l[0]) * (int64_t{l[3]} - l[1]);
  return a > b ? 0 : a < b ? 1 : 2;
}

inline int32_t reference_cross(const int32_t b1[4], const int32_t b2[4], const int32_t l[4],
                               int32_t kind, int32_t direction) {
  const ReferencePoint p1 = reference_anchor(b1, kind, reference_anchor(b1, 4, {}));
  const ReferencePoint p2 = reference_anchor(b2, kind, reference_anchor(b2, 4, {}));
  const int s1 = reference_side(p1, l);
  if (s1 == reference_side(p2, l)) return 0;
  const int64_t lx0 = l[0], ly0 = l[1], lx1 = l[2], ly1 = l[3];
  const WideInt dn = WideInt(p1.x - p2.x) * (ly0 - ly1) - WideInt(p1.y - p2.y) * (lx0 - lx1);
  if (dn == 0) return 0;
  const WideInt h = WideInt(p1.x) * p2.y - WideInt(p2.x) * p1.y;
  const WideInt i = WideInt(lx0) * ly1 - WideInt(ly0) * lx1;
  const double jx = nearest_quotient(WideInt(lx0 - lx1) * h - WideInt(p1.x - p2.x) * i, dn);
  const double jy = nearest_quotient(WideInt(ly0 - ly1) * h - WideInt(p1.y - p2.y) * i, dn);
  if (!reference_between(jx, double(p1.x), double(p2.x)) ||
      !reference_between(jx, double(lx0), double(lx1))) {
    return 0;
  }
  if (lx0 == lx1 && !reference_between(jy, double(ly0), double(ly1))) return 0;
  if (p1.x == p2.x && !reference_between(jy, double(p1.y), double(p2.y))) return 0;
  return direction == 2 ? s1 != 2 : s1 == direction;
}

}  // namespace zonetest_test

#endif
