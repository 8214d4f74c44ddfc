// The detector rows of the avx2 path: 8 pixels tested, 32 marked at once.
#include <cstdint>

namespace {
constexpr int32_t kQuietLanes = 8;
constexpr int32_t kMaskLanes = 32;
}  // namespace

#define TRACKSIFT_PATH avx2
#include "detector_rows_impl.h"
