// zonetest on plain tuples: boxes (left, top, right, bottom), points (x, y).
#include <zonetest.h>

#include <climits>
#include <string>
#include <vector>

#include "binding.h"

namespace wlpy {
namespace {

// Only Python ints pass, so 3.0 or "3" raises ValueError naming its type. Then only values that
// fit int32 pass, so 2**31 is refused.
int32_t coordinate(const py::handle &v, const char *name) {
  if (!py::isinstance<py::int_>(v))
    throw py::value_error(std::string(name) + ": expected integer pixel coordinates, got " +
                          py::str(v.get_type().attr("__name__")).cast<std::string>());
  const long long n = v.cast<long long>();
  if (n < INT32_MIN || n > INT32_MAX)
    throw py::value_error(std::string(name) + ": coordinate out of the 32-bit range");
  return static_cast<int32_t>(n);
}

std::vector<int32_t> numbers(const py::handle &value, size_t count, const char *name,
                             const char *expected) {
  // A str is a sequence of characters, so it is excluded explicitly. The length must match
  // exactly, so a box of five numbers fails just as one of three does.
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) ||
      py::len(value) != count)
    throw py::value_error(std::string(name) + ": expected " + expected);
  std::vector<int32_t> out;
  for (const py::handle item : py::reinterpret_borrow<py::sequence>(value))
    out.push_back(coordinate(item, name));
  return out;
}

// The returned index (center 0, top 1, bottom 2, left 3, right 4) is the anchor code handed to
// is_obj_inside and did_obj_cross. The comparison is case-sensitive.
int32_t anchor_kind(const std::string &anchor) {
  static const char *const names[] = {"center", "top", "bottom", "left", "right"};
  for (int32_t i = 0; i < 5; ++i)
    if (anchor == names[i]) return i;
  throw py::value_error(
      "anchor: expected one of \"center\", \"top\", \"bottom\", \"left\", "
      "\"right\", got \"" +
      anchor + "\"");
}

// Maps the direction to the code did_obj_cross takes: right-to-left 0, left-to-right 1, both 2.
int32_t crossing_kind(const std::string &direction) {
  if (direction == "right-to-left") return 0;
  if (direction == "left-to-right") return 1;
  if (direction == "both") return 2;
  throw py::value_error(
      "direction: expected one of \"left-to-right\", \"right-to-left\", "
      "\"both\", got \"" +
      direction + "\"");
}

const char *const kBox = "(left, top, right, bottom) of integers";

// Arguments are checked in the order box, anchor, polygon, so the first malformed one in that
// order names itself in the ValueError.
bool is_inside(const py::handle &box_value, const py::handle &polygon, const std::string &anchor) {
  const std::vector<int32_t> box = numbers(box_value, 4, "box", kBox);
  const int32_t kind = anchor_kind(anchor);
  // Takes between 3 and 100000 corners; numbers then checks that each corner is itself a pair of
  // integers.
  if (!py::isinstance<py::sequence>(polygon) || py::isinstance<py::str>(polygon) ||
      py::len(polygon) < 3 || py::len(polygon) > 100000)
    throw py::value_error("polygon: expected at least three (x, y) points");
  std::vector<int32_t> corners;
  for (const py::handle p : py::reinterpret_borrow<py::sequence>(polygon)) {
    const std::vector<int32_t> xy = numbers(p, 2, "polygon", "(x, y) points of integers");
    corners.insert(corners.end(), xy.begin(), xy.end());
  }
  // The polygon's edges, the last corner joined back to the first.
  const size_t n = corners.size() / 2;
  // Each edge is four values: x0, y0, x1, y1. For the triangle (0, 0), (10, 0), (0, 10) the edges
  // are (0,0,10,0), (10,0,0,10) and (0,10,0,0); the last one comes from i = 2 wrapping to j = 0.
  std::vector<int32_t> segments;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = (i + 1) % n;
    segments.insert(segments.end(),
                    {corners[2 * i], corners[2 * i + 1], corners[2 * j], corners[2 * j + 1]});
  }
  // The edge count equals the corner count n, and only a result of exactly 1 counts as inside.
  return is_obj_inside(box[0], box[1], box[2], box[3], kind, segments.data(),
                       static_cast<int32_t>(n)) == 1;
}

bool crossed(const py::handle &before_value, const py::handle &after_value,
             const py::handle &line_value, const std::string &anchor,
             const std::string &direction) {
  const std::vector<int32_t> a = numbers(before_value, 4, "before", kBox);
  const std::vector<int32_t> b = numbers(after_value, 4, "after", kBox);
  // The line is first checked as a pair, then each end as an (x, y) pair of integers. So ((0, 0),
  // (5, 5)) passes and (0, 0, 5, 5) does not.
  if (!py::isinstance<py::sequence>(line_value) || py::isinstance<py::str>(line_value) ||
      py::len(line_value) != 2)
    throw py::value_error("line: expected ((x0, y0), (x1, y1))");
  py::sequence line = py::reinterpret_borrow<py::sequence>(line_value);
  const std::vector<int32_t> p0 = numbers(line[0], 2, "line", "((x0, y0), (x1, y1)) of integers");
  const std::vector<int32_t> p1 = numbers(line[1], 2, "line", "((x0, y0), (x1, y1)) of integers");
  // Both boxes are passed as left, top, right, bottom, followed by the line's two ends. As with
  // is_inside, only a result of 1 gives true.
  return did_obj_cross(a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3], p0[0], p0[1], p1[0], p1[1],
                       anchor_kind(anchor), crossing_kind(direction)) == 1;
}

}  // namespace

void bind_zones(py::module_ &m) {
  // is_inside tests the bottom point by default, while crossed below defaults to the center.
  m.def("is_inside", &is_inside, py::arg("box"), py::arg("polygon"), py::arg("anchor") = "bottom",
        R"(Whether the box's anchor point lies inside the polygon.

box: (left, top, right, bottom) in pixels, right and bottom one past the
last column and row. polygon: at least three (x, y) corners in order; the
last joins back to the first. anchor: the box point tested, "center",
"top", "bottom" (the middle of the bottom row, an object's feet), "left"
or "right". Points on the edge count by the even-odd rule. Raises
ValueError for malformed tuples or an unknown anchor.)");
  m.def("crossed", &crossed, py::arg("before"), py::arg("after"), py::arg("line"),
        py::arg("anchor") = "center", py::arg("direction") = "both",
        R"(Whether the box's anchor point crossed the line between two boxes.

before, after: (left, top, right, bottom) boxes of the same object.
line: ((x0, y0), (x1, y1)). direction: which crossings count, as seen
standing on (x0, y0) looking towards (x1, y1) with y pointing down:
"left-to-right", "right-to-left" or "both". A move that starts on the
line never counts; one that ends on it does. Raises ValueError for
malformed tuples, an unknown anchor or direction.)");
}

}  // namespace wlpy
