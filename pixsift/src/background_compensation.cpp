// Per-pixel operations on a background image held in OpenCV image headers:
// a hold-timer blend, a scale-invariant similarity of two 2-vectors and an
// edge mask. Only width, height, imageData and widthStep of each header are
// read; the first image's size gives the area visited.
#include "pixsift.h"

#include <opencv2/core/types_c.h>

#include <cmath>
#include <cstddef>

namespace {

// Steps widthStep bytes per row from imageData, widening y to ptrdiff_t before the multiply, then
// reads the row as T; the caller picks T to match the image's element type.
template <typename T>
T *row(const IplImage *image, int y) {
  return reinterpret_cast<T *>(image->imageData +
                               static_cast<std::ptrdiff_t>(y) * image->widthStep);
}

// Stands in for the denominator when the sum of squares is 0; then dot2 is 0 too and the result is
// -1.
constexpr float kLightingFloor = 1e-7f;

}  // namespace

extern "C" {

PIXSIFT_API void BackgroundBlend(IplImage *frame, IplImage *reference, IplImage *timer,
                                 IplImage *mask, IplImage *background, float threshold,
                                 int holdValue, int decayStep, float blendRate) {
  const float hold = static_cast<float>(holdValue);
  const float decay = static_cast<float>(decayStep);
  const float keep = 1.0f - blendRate;
  for (int y = 0; y < frame->height; ++y) {
    const float *f = row<const float>(frame, y);
    const float *r = row<const float>(reference, y);
    float *t = row<float>(timer, y);
    const unsigned char *m = row<const unsigned char>(mask, y);
    float *b = row<float>(background, y);
    for (int x = 0; x < frame->width; ++x) {
      // A change above threshold restarts the timer at hold; quiet pixels count down by decay,
      // clamped at 0. With hold 30 and decay 1, the 30th quiet frame brings the timer to 0.
      if (std::fabs(f[x] - r[x]) > threshold) {
        t[x] = hold;
      } else {
        const float next = t[x] - decay;
        t[x] = next < 0.0f ? 0.0f : next;
      }
      // Exact comparison is reliable because the clamp writes 0.0f itself. Example: blendRate 0.1,
      // b 100, f 200 gives 0.9 * 100 + 0.1 * 200 = 110.
      if (t[x] == 0.0f && m[x] == 0) {
        b[x] = keep * b[x] + blendRate * f[x];
      }
    }
  }
}

PIXSIFT_API void BackgroundLighting(IplImage *aX, IplImage *aY, IplImage *bX, IplImage *bY,
                                    IplImage *similarity) {
  for (int y = 0; y < aX->height; ++y) {
    const float *a0 = row<const float>(aX, y);
    const float *a1 = row<const float>(aY, y);
    const float *b0 = row<const float>(bX, y);
    const float *b1 = row<const float>(bY, y);
    float *out = row<float>(similarity, y);
    for (int x = 0; x < aX->width; ++x) {
      // 2 a.b / (|a|^2 + |b|^2) lies in -1..1, is 1 only when a equals b, and is unchanged when
      // both are scaled alike; a (1,0), b (2,0) gives 0.8.
      const float sum = ((a0[x] * a0[x] + b0[x] * b0[x]) + a1[x] * a1[x]) + b1[x] * b1[x];
      const float dot2 = 2.0f * (a0[x] * b0[x] + a1[x] * b1[x]);
      out[x] = sum > 0.0f ? dot2 / sum : (dot2 - kLightingFloor) / kLightingFloor;
    }
  }
}

PIXSIFT_API void BackgroundEdgeMask(IplImage *aX, IplImage *aY, IplImage *bX, IplImage *bY,
                                    float threshold, IplImage *edgeMask) {
  for (int y = 0; y < aX->height; ++y) {
    const float *a0 = row<const float>(aX, y);
    const float *a1 = row<const float>(aY, y);
    const float *b0 = row<const float>(bX, y);
    const float *b1 = row<const float>(bY, y);
    unsigned char *out = row<unsigned char>(edgeMask, y);
    for (int x = 0; x < aX->width; ++x) {
      const float dx = b0[x] - a0[x];
      const float dy = b1[x] - a1[x];
      // Compares the squared difference length, so threshold is in squared units: dx 3, dy 4 tests
      // 25.
      out[x] = dx * dx + dy * dy > threshold ? 1 : 0;
    }
  }
}

}  // extern "C"
