// Bounding box of a mask's set bytes and a coarse 16x16x16 colour histogram
// of the masked pixels of a box.
#include "pixsift.h"

#include <cstddef>

namespace {

constexpr unsigned char kSaturated = 255;

// Bin from the top four bits of each channel, red most significant: (200, 100, 50) gives 12*256 +
// 6*16 + 3 = 3171, within 0..4095.
int histogramBin(unsigned char r, unsigned char g, unsigned char b) {
  return (r >> 4) * 256 + (g >> 4) * 16 + (b >> 4);
}

}  // namespace

extern "C" {

PIXSIFT_API void BoxBinImage(int rows, int cols, int stride, const unsigned char *mask,
                             int *xBeginOut, int *xEndOut, int *yBeginOut, int *yEndOut) {
  // All four outputs stay -1 when no mask byte is set.
  int xBegin = -1, xEnd = -1, yBegin = -1, yEnd = -1;
  for (int y = 0; y < rows; ++y) {
    const unsigned char *line = mask + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < cols; ++x) {
      if (line[x] == 0) {
        continue;
      }
      if (yBegin < 0) {
        yBegin = y;
        xBegin = x;
        xEnd = x + 1;
      }
      if (x < xBegin) {
        xBegin = x;
      }
      if (x + 1 > xEnd) {
        xEnd = x + 1;
      }
      // Ends are exclusive: a set byte in row 5 makes yEnd 6.
      yEnd = y + 1;
    }
  }
  *xBeginOut = xBegin;
  *xEndOut = xEnd;
  *yBeginOut = yBegin;
  *yEndOut = yEnd;
}

PIXSIFT_API void HistogramRgb(int /*rows*/, int width, const unsigned char *rgb, int xBegin,
                              int xEnd, int yBegin, int yEnd, const unsigned char *mask,
                              int maskStride, float *histogram) {
  for (int y = yBegin; y < yEnd; ++y) {
    // Mask rows count from yBegin and columns from xBegin, so the mask covers the box only; rgb
    // rows are full width, 3 bytes per pixel.
    const unsigned char *maskRow = mask + static_cast<std::ptrdiff_t>(y - yBegin) * maskStride;
    const unsigned char *pixel = rgb + (static_cast<std::ptrdiff_t>(y) * width + xBegin) * 3;
    for (int x = xBegin; x < xEnd; ++x, pixel += 3) {
      // Pixels with any channel at 255 are skipped; counts are added to the histogram, which is
      // not cleared here.
      if (maskRow[x - xBegin] == 0 || pixel[0] == kSaturated || pixel[1] == kSaturated ||
          pixel[2] == kSaturated) {
        continue;
      }
      histogram[histogramBin(pixel[0], pixel[1], pixel[2])] += 1.0f;
    }
  }
}

}  // extern "C"
