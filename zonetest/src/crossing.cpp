// did_obj_cross: did an anchor point move across a directed line between two
// observations.
#include "geometry.h"
#include "zonetest.h"

namespace zonetest {
namespace {

struct Line {
  int64_t x0;
  int64_t y0;
  int64_t x1;
  int64_t y1;
};

enum Side { kRightHand = 0, kLeftHand = 1, kOnLine = 2 };

// Side of the line a point is on, walking from its first to its second end
// point with y growing downward.
Side side_of(const Line &line, Point p) {
  const Wide a = Wide(p.y - line.y0) * (line.x1 - line.x0);
  const Wide b = Wide(p.x - line.x0) * (line.y1 - line.y0);
  if (a > b) return kRightHand;
  if (a < b) return kLeftHand;
  return kOnLine;
}

// The move p1 -> p2 meets the line inside both segments.
bool segments_meet(const Line &line, Point p1, Point p2) {
  const Wide dn = Wide(p1.x - p2.x) * (line.y0 - line.y1) - Wide(p1.y - p2.y) * (line.x0 - line.x1);
  if (dn == 0) return false;  // the move is parallel to the line
  const Wide h = Wide(p1.x) * p2.y - Wide(p2.x) * p1.y;
  const Wide i = Wide(line.x0) * line.y1 - Wide(line.y0) * line.x1;
  const double jx = quotient(Wide(line.x0 - line.x1) * h - Wide(p1.x - p2.x) * i, dn);
  const double jy = quotient(Wide(line.y0 - line.y1) * h - Wide(p1.y - p2.y) * i, dn);

  auto d = [](int64_t v) { return static_cast<double>(v); };
  if (!between(jx, d(p1.x), d(p2.x)) || !between(jx, d(line.x0), d(line.x1))) return false;
  if (line.x0 == line.x1 && !between(jy, d(line.y0), d(line.y1))) return false;
  if (p1.x == p2.x && !between(jy, d(p1.y), d(p2.y))) return false;
  return true;
}

bool direction_accepts(int32_t direction, Side start) {
  if (direction == 2) return start != kOnLine;
  return start == direction;
}

}  // namespace
}  // namespace zonetest

extern "C" int32_t did_obj_cross(int32_t left1, int32_t top1, int32_t right1, int32_t bottom1,
                                 int32_t left2, int32_t top2, int32_t right2, int32_t bottom2,
                                 int32_t lx0, int32_t ly0, int32_t lx1, int32_t ly1,
                                 int32_t anchor_kind, int32_t direction) {
  using namespace zonetest;
  const Box earlier{left1, top1, right1, bottom1};
  const Box later{left2, top2, right2, bottom2};
  const Point p1 = anchor_point(earlier, anchor_kind).value_or(right_middle(earlier));
  const Point p2 = anchor_point(later, anchor_kind).value_or(right_middle(later));
  const Line line{lx0, ly0, lx1, ly1};

  const Side s1 = side_of(line, p1);
  if (s1 == side_of(line, p2)) return 0;
  if (!segments_meet(line, p1, p2)) return 0;
  return direction_accepts(direction, s1) ? 1 : 0;
}
