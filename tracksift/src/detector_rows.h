// The detector's loops over whole rows of pixels, one copy per
// instruction-set path (see cpu_path.h), picked by detector_rows().
#ifndef TRACKSIFT_DETECTOR_ROWS_H
#define TRACKSIFT_DETECTOR_ROWS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tracksift {

// The planes of one picture and the model after its update, as
// mark_changes reads them. Borrowed for one call.
struct ChangePlanes {
  const uint8_t *mode_counts;  // modes in use per pixel
  const uint8_t *shadow;       // the model's shadow mask
  const uint8_t *changed;      // pixels whose neighbourhood changed
  const uint8_t *foreground;   // the model's foreground mask
  const float *difference;     // brightness against the heaviest mode (see differences)
  size_t pixels;               // pixels of each plane
};

// Pixels that quiet_span tests at once; spans are whole quads.
constexpr int32_t kQuad = 4;

struct DetectorRows {
  // difference[p] = 255 * luma[p] - gain * background[p], the brightness
  // of pixel p's heaviest mode, in single precision (the operations of the
  // pixel-by-pixel test of mark_changes), for p < count; 0 where the pixel
  // has no mode.
  void (*differences)(const float *background, const uint8_t *mode_counts, const float *luma,
                      size_t count, float gain, float *difference);
  // Starting at pixel i, the number of pixels (a multiple of kQuad, at most
  // `limit_quads` quads) that are plain background whose brightness the
  // heaviest mode explains: neither shadow, foreground nor changed, at least
  // one mode, and |difference| <= limit. Most pixels of most pictures are.
  // Stops at the first quad with another pixel.
  int32_t (*quiet_span)(const ChangePlanes &planes, size_t i, int32_t limit_quads, float limit);
  // mask[p] = values[p] >= level ? 1 : 0 for p < count.
  void (*at_least)(const float *values, int32_t count, float level, uint8_t *mask);
  // One row of the neighbourhood test: columns[x] = up[x] + mid[x] +
  // down[x] for x < width, then per pixel the mean of the column sums at
  // x - 1, x and x + 1 (the row's ends repeat), taken as sum * (1 / 9):
  // marks[x] = brighter where that mean and mid[x] are both above limit,
  // darker where both are below -limit, else 0.
  void (*local_marks)(const float *up, const float *mid, const float *down, int32_t width,
                      float limit, uint8_t brighter, uint8_t darker, float *columns,
                      uint8_t *marks);
  // light_gain's samples: for every fourth pixel of every fourth row from
  // (1, 1), 255 * luma / background, the brightness of the heaviest mode,
  // where that is above 10, appended to *ratios in row order.
  void (*light_ratios)(const float *background, const float *luma, int32_t width, int32_t height,
                       std::vector<float> *ratios);
};

// The rows of the path in use.
const DetectorRows &detector_rows();

namespace baseline {
extern const DetectorRows kDetectorRows;
}
namespace avx2 {
extern const DetectorRows kDetectorRows;
}
namespace avx512 {
extern const DetectorRows kDetectorRows;
}

}  // namespace tracksift

#endif
