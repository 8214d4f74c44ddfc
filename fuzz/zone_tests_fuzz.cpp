// is_obj_inside and did_obj_cross on any 32-bit coordinates against a
// reference that evaluates the same formulas with exact integers and the
// correctly rounded quotient (found by exact comparison with the midpoints
// between doubles): the answers must agree everywhere.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zone_reference.h"
#include "zonetest.h"

using zonetest_test::reference_cross;
using zonetest_test::reference_inside;

// Input: one byte choosing the test, then 32-bit little-endian values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int32_t v[28] = {};
  std::memcpy(v, data + 1, std::min(sizeof v, size - 1));
  if (data[0] & 1) {
    const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(v[5]) % 6);
    const int32_t got = is_obj_inside(v[0], v[1], v[2], v[3], v[4], v + 6, n);
    if (got != reference_inside(v, v[4], v + 6, n)) __builtin_trap();
  } else {
    const int32_t got = did_obj_cross(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                                      v[10], v[11], v[12], v[13]);
    if (got != reference_cross(v, v + 4, v + 8, v[12], v[13])) __builtin_trap();
  }
  return 0;
}
