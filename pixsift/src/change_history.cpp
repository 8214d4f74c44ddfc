// Per-pixel change history of two consecutive float planes: a change value
// that jumps to 1 on a strong change and decays by a fixed step per frame,
// and a mask that stays set in the frame of a change and the 4 quiet frames
// after it.
#include "pixel_count.h"
#include "pixsift.h"

#include <cstddef>

namespace {

constexpr float kChange = 0.05f;
constexpr float kStrongChange = 0.1f;
constexpr unsigned char kQuietFramesShown = 4;

float decayed(float value, float step) {
  const float next = value - step;
  return next > 0.0f ? next : 0.0f;
}

}  // namespace

extern "C" PIXSIFT_API void ConvertAll(int width, int height, const float *current,
                                       const float *previous, int decayThousandths,
                                       const float *history, float *historyOut,
                                       unsigned char *quietFrames, unsigned char *changeMask) {
  const float step = static_cast<float>(decayThousandths / 1000.0);
  const std::size_t pixels = pixsift::pixelCount(width, height);
  for (std::size_t i = 0; i < pixels; ++i) {
    const float diff = current[i] - previous[i];
    if (diff > kChange || diff < -kChange) {
      const bool strong = diff > kStrongChange || diff < -kStrongChange;
      historyOut[i] = strong ? 1.0f : decayed(history[i], step);
      quietFrames[i] = 0;
      changeMask[i] = 1;
    } else {
      historyOut[i] = decayed(history[i], step);
      if (quietFrames[i] < kQuietFramesShown) {
        ++quietFrames[i];
        changeMask[i] = 1;
      } else {
        changeMask[i] = 0;
      }
    }
  }
}
