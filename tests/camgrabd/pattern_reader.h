// Reads back what the simulated camera draws: the frame counter stripe and
// the moving colour bars, from 'yuvs' pixels (Y0 Cb Y1 Cr).
#ifndef CAMGRABD_TESTS_PATTERN_READER_H
#define CAMGRABD_TESTS_PATTERN_READER_H

#include <cstdint>

namespace pattern {

inline uint8_t lumaAt(const uint8_t *yuvs, long rowBytes, int x, int y) {
  return yuvs[y * rowBytes + x * 2];
}

// The low 16 bits of the counter: 16 cells across the top eighth, most
// significant first, bright for 1.
inline uint32_t readCounter(const uint8_t *yuvs, long rowBytes, int width, int height) {
  const int row = height / 16;
  uint32_t value = 0;
  for (int cell = 0; cell < 16; ++cell) {
    int x = (2 * cell + 1) * width / 32;
    value = (value << 1) | (lumaAt(yuvs, rowBytes, x, row) > 128 ? 1u : 0u);
  }
  return value;
}

// Luma of the eight bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr uint8_t kBarLuma[8] = {235, 210, 170, 145, 106, 81, 41, 16};

// Whether a row in the lower half shows the bars moved on by 2 pixels per
// frame for `counter`.
inline bool barsMatch(const uint8_t *yuvs, long rowBytes, int width, int height, uint32_t counter) {
  const int y = height * 3 / 4;
  const int barWidth = width / 8 > 0 ? width / 8 : 1;
  const int shift = static_cast<int>((counter * 2u) % static_cast<uint32_t>(width));
  for (int x = 0; x < width; ++x)
    if (lumaAt(yuvs, rowBytes, x, y) != kBarLuma[((x + shift) % width / barWidth) % 8])
      return false;
  return true;
}

}  // namespace pattern

#endif
