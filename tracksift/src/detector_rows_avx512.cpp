// The detector rows of the avx512 path: 16 pixels tested, 64 marked at once.
#include <cstdint>

namespace {
constexpr int32_t kQuietLanes = 16;
constexpr int32_t kMaskLanes = 64;
}  // namespace

#define TRACKSIFT_PATH avx512
#include "detector_rows_impl.h"
