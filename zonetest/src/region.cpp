// is_obj_inside: even-odd test of an anchor point against a set of segments,
// with a horizontal ray from the point toward x = 10000.
#include "geometry.h"
#include "zonetest.h"

namespace zonetest {
namespace {

constexpr int64_t kRayEndX = 10000;

// One crossing of the ray from p with the segment (x0, y0)-(x1, y1).
bool ray_crosses(Point p, const int32_t *segment) {
  const int64_t x0 = segment[0], y0 = segment[1], x1 = segment[2], y1 = segment[3];
  const Wide f = p.x + 1;
  const Wide denominator = f * (y0 - y1);
  if (denominator == 0) return false;  // horizontal segment, or p.x == -1
  const Wide numerator = f * p.y * (x0 - x1) - f * (Wide(x0) * y1 - Wide(y0) * x1);
  const double cx = quotient(numerator, denominator);
  const double px = static_cast<double>(p.x), py = static_cast<double>(p.y);

  if (!between(cx, px, static_cast<double>(kRayEndX))) return false;
  if (!between(cx, static_cast<double>(x0), static_cast<double>(x1))) return false;
  if (x0 == x1 && !between(py, static_cast<double>(y0), static_cast<double>(y1))) return false;
  // A vertex counts only for the edge whose lower end (larger y) it is, so a
  // ray through a vertex between an upper and a lower edge counts once.
  if (cx == static_cast<double>(x0) && p.y == y0 && y1 > p.y) return false;
  if (cx == static_cast<double>(x1) && p.y == y1 && y0 > p.y) return false;
  return true;
}

}  // namespace
}  // namespace zonetest

extern "C" int32_t is_obj_inside(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                 int32_t anchor_kind, const int32_t *segments,
                                 int32_t segment_count) {
  using namespace zonetest;
  if (segment_count <= 0 || segments == nullptr) return 0;
  const Point p = anchor_point({left, top, right, bottom}, anchor_kind).value_or(Point{0, 0});

  int64_t crossings = 0;
  for (int32_t i = 0; i < segment_count; ++i) {
    if (ray_crosses(p, segments + static_cast<int64_t>(i) * 4)) ++crossings;
  }
  return static_cast<int32_t>(crossings % 2);
}
