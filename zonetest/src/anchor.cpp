// Anchor points: the one point of a box that the rule tests use.
#include "geometry.h"

namespace zonetest {
namespace {

// Integer division truncates toward zero, as the anchor rule wants.
int64_t center_x(const Box &box) { return (box.left + box.right - 1) / 2; }
int64_t center_y(const Box &box) { return (box.top + box.bottom - 1) / 2; }

}  // namespace

Point right_middle(const Box &box) { return {box.right - 1, center_y(box)}; }

std::optional<Point> anchor_point(const Box &box, int32_t anchor_kind) {
  switch (anchor_kind) {
    case 0:
      return Point{center_x(box), center_y(box)};
    case 1:
      return Point{center_x(box), box.top};
    case 2:
      return Point{center_x(box), box.bottom - 1};
    case 3:
      return Point{box.left, center_y(box)};
    case 4:
      return right_middle(box);
    default:
      return std::nullopt;
  }
}

}  // namespace zonetest
