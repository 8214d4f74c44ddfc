#include <gtest/gtest.h>

#include <climits>

#include "regions.h"

namespace zonetest_test {
namespace {

struct MoveCase {
  Pt from;
  Pt to;
  int32_t by_direction[5];  // expected result for directions 0, 1, 2, 3 and -1
};

// Moves against the line (0, 0) -> (10, 0). (5, 5) is on its right-hand side
// on screen, (5, -5) on its left-hand side, (5, 0) on the line.
constexpr MoveCase kHorizontalLineMoves[] = {
    {{5, 5}, {5, -5}, {1, 0, 1, 0, 0}},   {{5, -5}, {5, 5}, {0, 1, 1, 0, 0}},
    {{5, 5}, {5, 0}, {1, 0, 1, 0, 0}},     // ending on the line counts
    {{5, 0}, {5, -5}, {0, 0, 0, 0, 0}},    // starting on it never does
    {{15, 5}, {15, -5}, {0, 0, 0, 0, 0}},  // past the line's end
    {{10, 5}, {10, -5}, {1, 0, 1, 0, 0}},  // through its end point
    {{0, -5}, {0, 5}, {0, 1, 1, 0, 0}},    // through its start point
    {{5, 5}, {5, 5}, {0, 0, 0, 0, 0}},     // no move
    {{2, 5}, {8, -5}, {1, 0, 1, 0, 0}},    // slanted move
    {{-5, 5}, {15, 5}, {0, 0, 0, 0, 0}},   // parallel to the line
    {{-5, 0}, {15, 0}, {0, 0, 0, 0, 0}},   // along the line
};

constexpr Pt kOffsets[] = {
    {0, 0},
    {1 << 22, -(1 << 22)},
    {1 << 30, 1 << 30},
    {-(1 << 30), 1 << 30},
    {INT32_MAX - 20, INT32_MIN + 20},
    {INT32_MIN + 20, INT32_MAX - 20},
};

class HorizontalLine : public ::testing::TestWithParam<Pt> {};

TEST_P(HorizontalLine, MovesCountByStartSideAndDirection) {
  const Pt o = GetParam();
  const int32_t line[4] = {o.x, o.y, o.x + 10, o.y};
  constexpr int32_t kDirections[5] = {0, 1, 2, 3, -1};
  for (const MoveCase &c : kHorizontalLineMoves) {
    const Pt from{o.x + c.from.x, o.y + c.from.y};
    const Pt to{o.x + c.to.x, o.y + c.to.y};
    for (int d = 0; d < 5; ++d) {
      EXPECT_EQ(point_crossed(from, to, line, kDirections[d]), c.by_direction[d])
          << "(" << c.from.x << ", " << c.from.y << ") -> (" << c.to.x << ", " << c.to.y
          << ") direction " << kDirections[d] << " offset (" << o.x << ", " << o.y << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Offsets, HorizontalLine, ::testing::ValuesIn(kOffsets));

TEST(Crossing, VerticalLineLimitsTheCrossingToItsLength) {
  const int32_t line[4] = {0, 0, 0, 10};
  EXPECT_EQ(point_crossed({-5, 5}, {5, 5}, line, 2), 1);
  EXPECT_EQ(point_crossed({-5, 15}, {5, 15}, line, 2), 0);
  EXPECT_EQ(point_crossed({-5, 10}, {5, 10}, line, 2), 1);
  EXPECT_EQ(point_crossed({-5, -1}, {5, -1}, line, 2), 0);
  // Walking down the screen, x < 0 is on the right-hand side.
  EXPECT_EQ(point_crossed({-5, 5}, {5, 5}, line, 0), 1);
  EXPECT_EQ(point_crossed({-5, 5}, {5, 5}, line, 1), 0);
}

TEST(Crossing, LineWithCoincidentEndsNeverCounts) {
  const int32_t line[4] = {3, 0, 3, 0};
  for (int32_t d : {0, 1, 2}) {
    EXPECT_EQ(point_crossed({-5, 0}, {5, 0}, line, d), 0);
    EXPECT_EQ(point_crossed({3, -5}, {3, 5}, line, d), 0);
  }
}

TEST(Crossing, UnknownAnchorKindUsesTheRightColumn) {
  // Vertical line x = 5; box (0, 0, 4, 2) -> (0, 0, 8, 2): the right column
  // moves from x = 3 to x = 7, the centre from x = 1 to x = 3.
  auto crossed = [](int32_t kind) {
    return did_obj_cross(0, 0, 4, 2, 0, 0, 8, 2, 5, -100, 5, 100, kind, 2);
  };
  EXPECT_EQ(crossed(9), 1);
  EXPECT_EQ(crossed(-1), 1);
  EXPECT_EQ(crossed(ZONETEST_ANCHOR_RIGHT), 1);
  EXPECT_EQ(crossed(ZONETEST_ANCHOR_CENTER), 0);
  EXPECT_EQ(crossed(ZONETEST_ANCHOR_LEFT), 0);
}

TEST(Crossing, MovesAcrossTheWholeCoordinateRange) {
  // Side products reach 2^64 here.
  const Pt bottom_left{INT32_MIN + 1, INT32_MAX - 1}, top_right{INT32_MAX - 1, INT32_MIN + 1};
  const int32_t diagonal[4] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
  EXPECT_EQ(point_crossed(bottom_left, top_right, diagonal, 0), 1);
  EXPECT_EQ(point_crossed(bottom_left, top_right, diagonal, 1), 0);
  EXPECT_EQ(point_crossed(top_right, bottom_left, diagonal, 1), 1);
  const int32_t horizontal[4] = {INT32_MIN, 0, INT32_MAX, 0};
  EXPECT_EQ(point_crossed(bottom_left, top_right, horizontal, 0), 1);
  EXPECT_EQ(point_crossed(top_right, bottom_left, horizontal, 0), 0);
  EXPECT_EQ(point_crossed(top_right, bottom_left, horizontal, 1), 1);
}

}  // namespace
}  // namespace zonetest_test
