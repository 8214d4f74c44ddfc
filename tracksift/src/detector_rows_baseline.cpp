// The detector rows of the baseline path: 4 pixels tested, 16 marked at once.
#include <cstdint>

namespace {
constexpr int32_t kQuietLanes = 4;
constexpr int32_t kMaskLanes = 16;
}  // namespace

#define TRACKSIFT_PATH baseline
#include "detector_rows_impl.h"
