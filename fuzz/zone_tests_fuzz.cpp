// is_obj_inside and did_obj_cross on any 32-bit coordinates against a
// reference that evaluates the same formulas with exact integers and the
// correctly rounded quotient (found by exact comparison with the midpoints
// between doubles): the answers must agree everywhere.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "exact_quotient.h"
#include "zonetest.h"

namespace {

using zonetest_test::nearest_quotient;
using zonetest_test::WideInt;

struct P {
  int64_t x, y;
};

P anchor(const int32_t b[4], int32_t kind, P other) {
  const int64_t cx = (int64_t{b[0]} + b[2] - 1) / 2, cy = (int64_t{b[1]} + b[3] - 1) / 2;
  switch (kind) {
    case 0: return {cx, cy};
    case 1: return {cx, b[1]};
    case 2: return {cx, int64_t{b[3]} - 1};
    case 3: return {b[0], cy};
    case 4: return {int64_t{b[2]} - 1, cy};
    default: return other;
  }
}

bool in(double v, double a, double b) { return (a <= v && v <= b) || (b <= v && v <= a); }

int32_t reference_inside(const int32_t box[4], int32_t kind, const int32_t* s, int32_t n) {
  if (n <= 0) return 0;
  const P p = anchor(box, kind, {0, 0});
  const WideInt f = p.x + 1;
  int crossings = 0;
  for (int32_t i = 0; i < n; ++i, s += 4) {
    const int64_t x0 = s[0], y0 = s[1], x1 = s[2], y1 = s[3];
    const WideInt d = f * (y0 - y1);
    if (d == 0) continue;
    const double cx = nearest_quotient(f * p.y * (x0 - x1) - f * (WideInt(x0) * y1 - WideInt(y0) * x1), d);
    if (!in(cx, double(p.x), 10000) || !in(cx, double(x0), double(x1))) continue;
    if (x0 == x1 && !in(double(p.y), double(y0), double(y1))) continue;
    if (cx == double(x0) && p.y == y0 && y1 > p.y) continue;
    if (cx == double(x1) && p.y == y1 && y0 > p.y) continue;
    ++crossings;
  }
  return crossings % 2;
}

int side(P p, const int32_t l[4]) {
  const WideInt a = WideInt(p.y - l[1]) * (int64_t{l[2]} - l[0]), b = WideInt(p.x - l[0]) * (int64_t{l[3]} - l[1]);
  return a > b ? 0 : a < b ? 1 : 2;
}

int32_t reference_cross(const int32_t b1[4], const int32_t b2[4], const int32_t l[4], int32_t kind,
                        int32_t direction) {
  const P p1 = anchor(b1, kind, anchor(b1, 4, {})), p2 = anchor(b2, kind, anchor(b2, 4, {}));
  const int s1 = side(p1, l);
  if (s1 == side(p2, l)) return 0;
  const int64_t lx0 = l[0], ly0 = l[1], lx1 = l[2], ly1 = l[3];
  const WideInt dn = WideInt(p1.x - p2.x) * (ly0 - ly1) - WideInt(p1.y - p2.y) * (lx0 - lx1);
  if (dn == 0) return 0;
  const WideInt h = WideInt(p1.x) * p2.y - WideInt(p2.x) * p1.y, i = WideInt(lx0) * ly1 - WideInt(ly0) * lx1;
  const double jx = nearest_quotient(WideInt(lx0 - lx1) * h - WideInt(p1.x - p2.x) * i, dn);
  const double jy = nearest_quotient(WideInt(ly0 - ly1) * h - WideInt(p1.y - p2.y) * i, dn);
  if (!in(jx, double(p1.x), double(p2.x)) || !in(jx, double(lx0), double(lx1))) return 0;
  if (lx0 == lx1 && !in(jy, double(ly0), double(ly1))) return 0;
  if (p1.x == p2.x && !in(jy, double(p1.y), double(p2.y))) return 0;
  return direction == 2 ? s1 != 2 : s1 == direction;
}

}  // namespace

// Input: one byte choosing the test, then 32-bit little-endian values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int32_t v[28] = {};
  std::memcpy(v, data + 1, std::min(sizeof v, size - 1));
  if (data[0] & 1) {
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(v[5]) % 6);
    const int32_t got = is_obj_inside(v[0], v[1], v[2], v[3], v[4], v + 6, n);
    if (got != reference_inside(v, v[4], v + 6, n)) __builtin_trap();
  } else {
    const int32_t got = did_obj_cross(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                                      v[12], v[13]);
    if (got != reference_cross(v, v + 4, v + 8, v[12], v[13])) __builtin_trap();
  }
  return 0;
}
