// Body of the blur kernels of blur_rows.h, built once per path: the file that
// includes it names the path's namespace in PIXSIFT_PATH_NAMESPACE and sets
// that path's target flags.
#ifndef PIXSIFT_BLUR_ROWS_IMPL_H
#define PIXSIFT_BLUR_ROWS_IMPL_H

#include "blur_rows.h"
#include "wide_float.h"

namespace PIXSIFT_PATH_NAMESPACE {
namespace {

// Outputs in flight at once: four independent sums hide the latency of the
// additions, which each output must make one after the other.
constexpr int kBlock = 4 * kLanes;

void blurAlong(const float *padded, float *out, int length, const float *taps, int size) {
  const int reach = 2 * (size / 2);
  int s = 0;
  for (; s + kBlock <= length; s += kBlock) {
    const float *source = padded + s + reach;
    Wide sum[4];
    for (int b = 0; b < 4; ++b) {
      sum[b] = Wide{} + taps[0] * loadWide(source + b * kLanes);
    }
    for (int j = 1; j < size; ++j) {
      for (int b = 0; b < 4; ++b) {
        sum[b] = sum[b] + taps[j] * loadWide(source + b * kLanes - j);
      }
    }
    for (int b = 0; b < 4; ++b) {
      storeWide(out + s + b * kLanes, sum[b]);
    }
  }
  for (; s + kLanes <= length; s += kLanes) {
    const float *source = padded + s + reach;
    Wide sum = Wide{} + taps[0] * loadWide(source);
    for (int j = 1; j < size; ++j) {
      sum = sum + taps[j] * loadWide(source - j);
    }
    storeWide(out + s, sum);
  }
  for (; s < length; ++s) {
    const float *source = padded + s + reach;
    float sum = 0.0f;
    for (int j = 0; j < size; ++j) {
      sum += taps[j] * source[-j];
    }
    out[s] = sum;
  }
}

void blurAcross(const float *const *rows, const float *taps, int count, float *out,
                std::ptrdiff_t step, int length) {
  int s = 0;
  if (step == 1) {
    for (; s + kBlock <= length; s += kBlock) {
      Wide sum[4] = {};
      for (int r = 0; r < count; ++r) {
        for (int b = 0; b < 4; ++b) {
          sum[b] = sum[b] + taps[r] * loadWide(rows[r] + s + b * kLanes);
        }
      }
      for (int b = 0; b < 4; ++b) {
        storeWide(out + s + b * kLanes, sum[b]);
      }
    }
  }
  for (; s + kLanes <= length; s += kLanes) {
    Wide sum = Wide{};
    for (int r = 0; r < count; ++r) {
      sum = sum + taps[r] * loadWide(rows[r] + s);
    }
    if (step == 1) {
      storeWide(out + s, sum);
    } else {
      for (int i = 0; i < kLanes; ++i) {
        out[(s + i) * step] = sum[i];
      }
    }
  }
  for (; s < length; ++s) {
    float sum = 0.0f;
    for (int r = 0; r < count; ++r) {
      sum += taps[r] * rows[r][s];
    }
    out[s * step] = sum;
  }
}

}  // namespace

extern const pixsift::BlurKernels kBlurKernels{blurAlong, blurAcross};

}  // namespace PIXSIFT_PATH_NAMESPACE

#endif
