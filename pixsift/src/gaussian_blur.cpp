// Separable Gaussian blur of a strided float plane, in place.
//
// Samples outside the plane count as 0 (no renormalisation at the borders).
// Every output is a sum over the taps in increasing order, starting from 0.
// This file checks the arguments, computes the taps and lays out the working
// memory; the two passes run in the kernels of the CPU's path
// (blur_rows.h).
#include "allocation.h"
#include "blur_rows.h"
#include "cpu_path.h"
#include "gaussian_taps.h"
#include "pixsift.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

struct Released {
  void operator()(void *block) const { pixsift::release(block); }
};
using Buffer = std::unique_ptr<float, Released>;

const pixsift::BlurKernels &kernelsFor(pixsift::CpuPath path) {
  switch (path) {
    case pixsift::CpuPath::avx512:
      return pixsift::avx512::kBlurKernels;
    case pixsift::CpuPath::avx2:
      return pixsift::avx2::kBlurKernels;
    default:
      return pixsift::baseline::kBlurKernels;
  }
}

bool validArguments(int lineCount, int lineLength, float sigma, int kernelSize) {
  if (!(sigma > 0.0f) || kernelSize < 1 || kernelSize % 2 == 0) {
    return false;
  }
  // Planes with fewer than kernelSize - 1 lines or samples are rejected.
  return lineCount >= kernelSize - 1 && lineLength >= kernelSize - 1;
}

}  // namespace

namespace pixsift {

void gaussianTaps(float *taps, int size, float sigma) {
  const double s = sigma;
  const float exponentScale = -static_cast<float>(0.5 / s / s);
  const float norm = static_cast<float>(0.398942280401433 / s);
  const int half = size / 2;
  for (int j = 0; j < size; ++j) {
    const float d = static_cast<float>(j - half);
    const float exponent = d * d * exponentScale;
    taps[j] = static_cast<float>(std::exp(static_cast<double>(exponent)) * norm);
  }
  float sum = 0.0f;
  for (int j = 0; j < size; ++j) {
    sum += taps[j];
  }
  for (int j = 0; j < size; ++j) {
    taps[j] /= sum;
  }
}

}  // namespace pixsift

extern "C" PIXSIFT_API int applyGaussianBlur(float *data, int lineCount, int lineLength,
                                             int lineStride, int sampleStride, float sigma,
                                             int kernelSize) {
  if (!validArguments(lineCount, lineLength, sigma, kernelSize)) {
    return PIXSIFT_BLUR_REJECTED;
  }
  // A plane without samples has nothing to blur, and its data may be null.
  if (lineCount == 0 || lineLength == 0) {
    return PIXSIFT_BLUR_OK;
  }
  const std::size_t half = static_cast<std::size_t>(kernelSize / 2);
  const std::size_t length = static_cast<std::size_t>(lineLength);
  const std::size_t pitch = static_cast<std::size_t>(pixsift::blurRingPitch(lineLength));
  const std::size_t lines = static_cast<std::size_t>(pixsift::blurRingLines(kernelSize));
  const std::size_t paddedFloats =
      static_cast<std::size_t>(pixsift::blurPaddedFloats(lineLength, kernelSize));
  // Up to 15 floats to reach 64 bytes, the padded line, the ring and the line
  // of zeros.
  const std::size_t floats = 15 + paddedFloats + lines * pitch + pitch;
  Buffer work(static_cast<float *>(pixsift::allocate(floats * sizeof(float))));
  if (!work) {
    return PIXSIFT_BLUR_NO_MEMORY;
  }
  // The taps, then (8-byte aligned) the pointers to the lines of a step.
  const std::size_t tapBytes = (static_cast<std::size_t>(kernelSize) * sizeof(float) + 7) / 8 * 8;
  Buffer taps(static_cast<float *>(pixsift::allocate(tapBytes + lines * sizeof(const float *))));
  if (!taps) {
    return PIXSIFT_BLUR_NO_MEMORY;
  }
  pixsift::gaussianTaps(taps.get(), kernelSize, sigma);

  float *const padded =
      reinterpret_cast<float *>((reinterpret_cast<std::uintptr_t>(work.get()) + 63) / 64 * 64);
  float *const ring = padded + paddedFloats;
  float *const zeros = ring + lines * pitch;
  // Only the padding and the line of zeros need zeros; the samples are
  // copied in line by line.
  std::fill(padded, padded + half, 0.0f);
  std::fill(padded + half + length, padded + length + 2 * half, 0.0f);
  std::fill(zeros, zeros + length, 0.0f);
  const pixsift::BlurWork space{
      padded, ring, zeros,
      reinterpret_cast<const float **>(reinterpret_cast<unsigned char *>(taps.get()) + tapBytes)};
  const pixsift::BlurPlane plane{data, lineCount, lineLength, lineStride, sampleStride};
  kernelsFor(pixsift::activePath()).blur(plane, taps.get(), kernelSize, space);
  return PIXSIFT_BLUR_OK;
}
