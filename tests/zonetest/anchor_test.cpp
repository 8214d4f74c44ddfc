#include <gtest/gtest.h>

#include "regions.h"

namespace zonetest_test {
namespace {

// The unit square whose bottom-right corner is p holds exactly one integer
// point, p itself, so it tells which point a box's anchor is.
Segments probe(Pt p) { return rectangle(p.x - 1, p.y - 1, p.x, p.y); }

struct AnchorCase {
  int32_t box[4];
  int32_t kind;
  Pt point;
};

constexpr AnchorCase kAnchors[] = {
    {{4, 4, 7, 7}, ZONETEST_ANCHOR_CENTER, {5, 5}},
    {{4, 4, 7, 7}, ZONETEST_ANCHOR_TOP, {5, 4}},
    {{4, 4, 7, 7}, ZONETEST_ANCHOR_BOTTOM, {5, 6}},
    {{4, 4, 7, 7}, ZONETEST_ANCHOR_LEFT, {4, 5}},
    {{4, 4, 7, 7}, ZONETEST_ANCHOR_RIGHT, {6, 5}},
    {{2, 3, 6, 9}, ZONETEST_ANCHOR_CENTER, {3, 5}},        // even sizes round down
    {{-4, 0, 0, 1}, ZONETEST_ANCHOR_CENTER, {-2, 0}},      // -5 / 2 truncates toward zero
    {{-6, -7, -2, -1}, ZONETEST_ANCHOR_CENTER, {-4, -4}},  // -9 / 2 is -4
    {{40, 50, 60, 70}, 9, {0, 0}},                         // unknown kind: the origin
    {{40, 50, 60, 70}, -1, {0, 0}},
};

TEST(Anchor, EachKindSelectsItsPoint) {
  for (const AnchorCase &c : kAnchors) {
    const Pt p = c.point;
    auto at = [&](Pt q) {
      const Segments s = probe(q);
      return is_obj_inside(c.box[0], c.box[1], c.box[2], c.box[3], c.kind, s.data(), count(s));
    };
    EXPECT_EQ(at(p), 1) << "kind " << c.kind << " box " << c.box[0] << "," << c.box[1];
    for (Pt n : {Pt{p.x - 1, p.y}, Pt{p.x + 1, p.y}, Pt{p.x, p.y - 1}, Pt{p.x, p.y + 1}}) {
      EXPECT_EQ(at(n), 0) << "kind " << c.kind << " neighbour " << n.x << "," << n.y;
    }
  }
}

}  // namespace
}  // namespace zonetest_test
