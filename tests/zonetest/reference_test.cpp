// Compares both tests with a direct 64-bit transcription of their formulas on
// random inputs small enough for 64-bit products and exact double quotients:
// there the results must be identical.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "zonetest.h"

namespace zonetest_test {
namespace {

struct P64 {
  int64_t x, y;
};

P64 reference_anchor(const int32_t b[4], int32_t kind, P64 other) {
  const int64_t cx = (int64_t{b[0]} + b[2] - 1) / 2, cy = (int64_t{b[1]} + b[3] - 1) / 2;
  switch (kind) {
    case 0: return {cx, cy};
    case 1: return {cx, b[1]};
    case 2: return {cx, b[3] - 1};
    case 3: return {b[0], cy};
    case 4: return {b[2] - 1, cy};
    default: return other;
  }
}

bool in(double v, double a, double b) { return (a <= v && v <= b) || (b <= v && v <= a); }

int32_t reference_inside(const int32_t box[4], int32_t kind, const int32_t* s, int32_t n) {
  if (n <= 0) return 0;
  const P64 p = reference_anchor(box, kind, {0, 0});
  const int64_t f = p.x + 1;
  int crossings = 0;
  for (int32_t i = 0; i < n; ++i, s += 4) {
    const int64_t x0 = s[0], y0 = s[1], x1 = s[2], y1 = s[3];
    const int64_t d = f * (y0 - y1);
    if (d == 0) continue;
    const double cx = double(f * p.y * (x0 - x1) - f * (x0 * y1 - y0 * x1)) / double(d);
    if (!in(cx, double(p.x), 10000) || !in(cx, double(x0), double(x1))) continue;
    if (x0 == x1 && !in(double(p.y), double(y0), double(y1))) continue;
    if (cx == double(x0) && p.y == y0 && y1 > p.y) continue;
    if (cx == double(x1) && p.y == y1 && y0 > p.y) continue;
    ++crossings;
  }
  return crossings % 2;
}

int reference_side(P64 p, const int32_t l[4]) {
  const int64_t a = (p.y - l[1]) * (int64_t{l[2]} - l[0]), b = (p.x - l[0]) * (int64_t{l[3]} - l[1]);
  return a > b ? 0 : a < b ? 1 : 2;
}

int32_t reference_cross(const int32_t b1[4], const int32_t b2[4], const int32_t l[4], int32_t kind,
                        int32_t direction) {
  const P64 p1 = reference_anchor(b1, kind, reference_anchor(b1, 4, {}));
  const P64 p2 = reference_anchor(b2, kind, reference_anchor(b2, 4, {}));
  const int s1 = reference_side(p1, l);
  if (s1 == reference_side(p2, l)) return 0;
  const int64_t lx0 = l[0], ly0 = l[1], lx1 = l[2], ly1 = l[3];
  const int64_t dn = (p1.x - p2.x) * (ly0 - ly1) - (p1.y - p2.y) * (lx0 - lx1);
  if (dn == 0) return 0;
  const int64_t h = p1.x * p2.y - p2.x * p1.y, i = lx0 * ly1 - ly0 * lx1;
  const double jx = double((lx0 - lx1) * h - (p1.x - p2.x) * i) / double(dn);
  const double jy = double((ly0 - ly1) * h - (p1.y - p2.y) * i) / double(dn);
  if (!in(jx, double(p1.x), double(p2.x)) || !in(jx, double(lx0), double(lx1))) return 0;
  if (lx0 == lx1 && !in(jy, double(ly0), double(ly1))) return 0;
  if (p1.x == p2.x && !in(jy, double(p1.y), double(p2.y))) return 0;
  return direction == 2 ? s1 != 2 : s1 == direction;
}

// Small ranges hit edges, vertices and lines exactly; the larger one stays
// where the 64-bit numerators are still exact in double.
constexpr int32_t kRanges[] = {12, 300, 1 << 15};

TEST(Reference, RegionMatchesTheDirect64BitForm) {
  std::mt19937 rng(20261216);
  for (int32_t range : kRanges) {
    std::uniform_int_distribution<int32_t> coord(-range, range), kind(-1, 5), size(0, 6);
    int insides = 0;
    for (int trial = 0; trial < 4000; ++trial) {
      int32_t segments[6 * 4];
      const int32_t n = size(rng);
      for (int32_t& v : segments) v = coord(rng);
      int32_t box[4] = {coord(rng), coord(rng), 0, 0};
      box[2] = box[0] + size(rng);
      box[3] = box[1] + size(rng);
      const int32_t k = kind(rng);
      const int32_t inside = is_obj_inside(box[0], box[1], box[2], box[3], k, segments, n);
      ASSERT_EQ(inside, reference_inside(box, k, segments, n)) << "range " << range << " trial " << trial;
      insides += inside;
    }
    EXPECT_GT(insides, 100) << "range " << range;  // the draw must reach both answers
  }
}

TEST(Reference, CrossingMatchesTheDirect64BitForm) {
  std::mt19937 rng(1216);
  for (int32_t range : kRanges) {
    std::uniform_int_distribution<int32_t> coord(-range, range), kind(-1, 5), dir(-1, 3),
        size(0, 4);
    int crossings = 0;
    for (int trial = 0; trial < 4000; ++trial) {
      int32_t b1[4] = {coord(rng), coord(rng), 0, 0}, b2[4] = {coord(rng), coord(rng), 0, 0};
      b1[2] = b1[0] + size(rng);
      b1[3] = b1[1] + size(rng);
      b2[2] = b2[0] + size(rng);
      b2[3] = b2[1] + size(rng);
      const int32_t l[4] = {coord(rng), coord(rng), coord(rng), coord(rng)};
      const int32_t k = kind(rng), d = dir(rng);
      const int32_t crossed = did_obj_cross(b1[0], b1[1], b1[2], b1[3], b2[0], b2[1], b2[2], b2[3],
                                            l[0], l[1], l[2], l[3], k, d);
      ASSERT_EQ(crossed, reference_cross(b1, b2, l, k, d)) << "range " << range << " trial " << trial;
      crossings += crossed;
    }
    EXPECT_GT(crossings, 100) << "range " << range;
  }
}

}  // namespace
}  // namespace zonetest_test
