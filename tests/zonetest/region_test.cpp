#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "regions.h"

namespace zonetest_test {
namespace {

struct PointCase {
  Pt point;
  int32_t inside;
};

// The square (0, 0)-(10, 10): top and left edges are outside, bottom and
// right edges inside, only the bottom-right corner counts.
constexpr PointCase kSquareCases[] = {
    {{5, 5}, 1},  {{5, 0}, 0},  {{5, 10}, 1}, {{0, 5}, 0},   {{10, 5}, 1},
    {{0, 0}, 0},  {{10, 0}, 0}, {{0, 10}, 0}, {{10, 10}, 1}, {{11, 5}, 0},
    {{-1, 5}, 0}, {{5, 11}, 0}, {{5, -1}, 0}, {{1, 1}, 1},   {{9, 9}, 1},
};

// Offsets moving the square and the points together. Far from the origin the
// products of the crossing formula exceed 64 bits, and its numerators exceed
// the integers a double holds exactly.
constexpr Pt kOffsets[] = {
    {0, 0},
    {-9000, -(1 << 24)},
    {-(1 << 22), 1 << 22},
    {-(1 << 30), -(1 << 30)},
    {-(1 << 30), 1 << 30},
    {INT32_MIN + 20, INT32_MAX - 20},
    {INT32_MIN + 20, INT32_MIN + 20},
};

TEST(Region, SquareEdgesAndCornersFollowTheEvenOddRule) {
  for (Pt o : kOffsets) {
    const Segments square = rectangle(o.x, o.y, o.x + 10, o.y + 10);
    for (const PointCase &c : kSquareCases) {
      const Pt p{o.x + c.point.x, o.y + c.point.y};
      EXPECT_EQ(point_inside(p, square), c.inside) << "point (" << c.point.x << ", " << c.point.y
                                                   << ") offset (" << o.x << ", " << o.y << ")";
    }
  }
}

TEST(Region, LargeRectangleEdgeIsNotLostToRounding) {
  // The ray meets the right edge at x = N / D with |N| = 2 r^3 and
  // |D| = 2 r^2: N is past the integers a double holds exactly, and rounded
  // before the division the quotient lands beside x = -r, so the point next
  // to the edge would read as outside.
  const int32_t r = 221271;
  const Segments wide = rectangle(-2 * r, -r, -r, r);
  EXPECT_EQ(point_inside({-r - 1, 7}, wide), 1);
  EXPECT_EQ(point_inside({-r, 7}, wide), 1);
  EXPECT_EQ(point_inside({-r + 1, 7}, wide), 0);
  EXPECT_EQ(point_inside({-2 * r, 7}, wide), 0);
}

TEST(Region, RectangleSpanningTheCoordinateRange) {
  const Segments tall = rectangle(INT32_MIN + 1, INT32_MIN + 1, -10, INT32_MAX - 1);
  EXPECT_EQ(point_inside({-(1 << 30), 5}, tall), 1);
  EXPECT_EQ(point_inside({-(1 << 30), INT32_MIN + 100}, tall), 1);
  EXPECT_EQ(point_inside({-(1 << 30), INT32_MAX - 100}, tall), 1);
  EXPECT_EQ(point_inside({-5, 5}, tall), 0);
  EXPECT_EQ(point_inside({INT32_MIN, 5}, tall), 0);
}

TEST(Region, SegmentOrderAndDirectionDoNotMatter) {
  Segments square = rectangle(0, 0, 10, 10);
  // Reverse every segment, then the order of the segments.
  for (size_t i = 0; i < square.size(); i += 4) {
    std::swap(square[i], square[i + 2]);
    std::swap(square[i + 1], square[i + 3]);
  }
  Segments shuffled;
  for (size_t i = square.size(); i >= 4; i -= 4) {
    shuffled.insert(shuffled.end(), square.begin() + static_cast<long>(i - 4),
                    square.begin() + static_cast<long>(i));
  }
  for (const PointCase &c : kSquareCases) {
    EXPECT_EQ(point_inside(c.point, shuffled), c.inside) << c.point.x << ", " << c.point.y;
  }
}

TEST(Region, RayThroughVerticesCountsEachVertexByItsLowerEdge) {
  const Segments diamond = {5, 0, 10, 5, 10, 5, 5, 10, 5, 10, 0, 5, 0, 5, 5, 0};
  const PointCase cases[] = {
      {{5, 5}, 1},                  // the ray leaves through the right vertex, counted once
      {{3, 5}, 1},   {{-3, 5}, 0},  // through both side vertices
      {{-3, 0}, 0},                 // touches the top vertex only
      {{-3, 10}, 0},                // touches the bottom vertex only
      {{5, 2}, 1},   {{9, 2}, 0},
  };
  for (const PointCase &c : cases) {
    EXPECT_EQ(point_inside(c.point, diamond), c.inside) << c.point.x << ", " << c.point.y;
  }
}

TEST(Region, RayStopsAtX10000) {
  EXPECT_EQ(point_inside({5, 5}, rectangle(0, 0, 20000, 10)), 0);
  EXPECT_EQ(point_inside({5, 5}, rectangle(0, 0, 10000, 10)), 1);
  EXPECT_EQ(point_inside({9990, 5}, rectangle(9980, 0, 10000, 10)), 1);
}

TEST(Region, BeyondX10000TheRayRunsBackToIt) {
  const int32_t a = 1 << 30;
  const Segments far = rectangle(a, 0, a + 10, 10);
  EXPECT_EQ(point_inside({a + 5, 5}, far), 1);
  EXPECT_EQ(point_inside({a + 15, 5}, far), 0);
  EXPECT_EQ(point_inside({a - 5, 5}, far), 0);
}

TEST(Region, AnchorAtXMinusOneIsNeverInside) {
  const Segments around = rectangle(-10, -10, 10, 10);
  EXPECT_EQ(point_inside({-1, 0}, around), 0);
  EXPECT_EQ(point_inside({-2, 0}, around), 1);
  EXPECT_EQ(point_inside({0, 0}, around), 1);
}

TEST(Region, EmptyOrMissingSegmentsGiveZero) {
  const Segments square = rectangle(0, 0, 10, 10);
  EXPECT_EQ(is_obj_inside(4, 4, 7, 7, 0, square.data(), 0), 0);
  EXPECT_EQ(is_obj_inside(4, 4, 7, 7, 0, square.data(), -4), 0);
  EXPECT_EQ(is_obj_inside(4, 4, 7, 7, 0, nullptr, 4), 0);
  EXPECT_EQ(is_obj_inside(4, 4, 7, 7, 0, square.data(), 4), 1);
}

TEST(Region, ExtremeBoxEdgesDoNotWrap) {
  // left + right and right - 1 leave the 32-bit range here.
  const Segments near_max = rectangle(INT32_MAX - 10, -10, INT32_MAX, 10);
  EXPECT_EQ(is_obj_inside(INT32_MAX, 0, INT32_MAX, 1, ZONETEST_ANCHOR_CENTER, near_max.data(), 4),
            1);
  const Segments near_min = rectangle(INT32_MIN, -10, INT32_MIN + 10, 10);
  EXPECT_EQ(
      is_obj_inside(INT32_MIN + 2, 0, INT32_MIN + 5, 1, ZONETEST_ANCHOR_LEFT, near_min.data(), 4),
      1);
  EXPECT_EQ(is_obj_inside(INT32_MIN, 0, INT32_MIN, 1, ZONETEST_ANCHOR_RIGHT, near_min.data(), 4),
            0);
}

}  // namespace
}  // namespace zonetest_test
