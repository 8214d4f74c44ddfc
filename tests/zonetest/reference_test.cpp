// Compares both tests with the exact reference (the same formulas in exact
// integers, support/zone_reference.h, shared with the fuzz target) on random
// inputs: the results must be identical.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "zone_reference.h"
#include "zonetest.h"

namespace zonetest_test {
namespace {

// Small ranges hit edges, vertices and lines exactly; the larger one spreads
// the points out.
constexpr int32_t kRanges[] = {12, 300, 1 << 15};

TEST(Reference, RegionMatchesTheExactReference) {
  std::mt19937 rng(20261216);
  for (int32_t range : kRanges) {
    std::uniform_int_distribution<int32_t> coord(-range, range), kind(-1, 5), size(0, 6);
    int insides = 0;
    for (int trial = 0; trial < 4000; ++trial) {
      int32_t segments[6 * 4];
      const int32_t n = size(rng);
      for (int32_t &v : segments) v = coord(rng);
      int32_t box[4] = {coord(rng), coord(rng), 0, 0};
      box[2] = box[0] + size(rng);
      box[3] = box[1] + size(rng);
      const int32_t k = kind(rng);
      const int32_t inside = is_obj_inside(box[0], box[1], box[2], box[3], k, segments, n);
      ASSERT_EQ(inside, reference_inside(box, k, segments, n))
          << "range " << range << " trial " << trial;
      insides += inside;
    }
    EXPECT_GT(insides, 100) << "range " << range;  // the draw must reach both answers
  }
}

TEST(Reference, CrossingMatchesTheExactReference) {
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
      ASSERT_EQ(crossed, reference_cross(b1, b2, l, k, d))
          << "range " << range << " trial " << trial;
      crossings += crossed;
    }
    EXPECT_GT(crossings, 100) << "range " << range;
  }
}

}  // namespace
}  // namespace zonetest_test
