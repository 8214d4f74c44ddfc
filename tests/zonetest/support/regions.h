// Helpers for the zonetest tests: regions as segment arrays and calls that
// test a single point (the box one pixel wide at that point, centre anchor).
#ifndef TESTS_ZONETEST_REGIONS_H
#define TESTS_ZONETEST_REGIONS_H

#include <cstdint>
#include <vector>

#include "zonetest.h"

namespace zonetest_test {

struct Pt {
  int32_t x;
  int32_t y;
};

using Segments = std::vector<int32_t>;

// Rectangle edges in the order top, right, bottom, left, each from its first
// corner clockwise on screen (y downward).
inline Segments rectangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return {x0, y0, x1, y0, x1, y0, x1, y1, x1, y1, x0, y1, x0, y1, x0, y0};
}

inline int32_t count(const Segments &s) { return static_cast<int32_t>(s.size() / 4); }

// The centre of the box (x, y, x + 1, y + 1) is (x, y).
inline int32_t point_inside(Pt p, const Segments &s) {
  return is_obj_inside(p.x, p.y, p.x + 1, p.y + 1, ZONETEST_ANCHOR_CENTER, s.data(), count(s));
}

inline int32_t point_crossed(Pt from, Pt to, const int32_t line[4], int32_t direction) {
  return did_obj_cross(from.x, from.y, from.x + 1, from.y + 1, to.x, to.y, to.x + 1, to.y + 1,
                       line[0], line[1], line[2], line[3], ZONETEST_ANCHOR_CENTER, direction);
}

}  // namespace zonetest_test

#endif
