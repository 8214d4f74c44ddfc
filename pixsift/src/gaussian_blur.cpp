// Separable Gaussian blur of a strided float plane, in place.
//
// Samples outside the plane count as 0 (no renormalisation at the borders).
// Every output is a sum over the taps in increasing order, starting from 0.
// The first pass runs along each line into a ring of kernelSize lines; as
// soon as the ring holds the lines an output line needs, the second pass
// writes that line back across them. A line is overwritten only after every
// line that reads it has been through the first pass, so the plane can be
// both source and target. Each output is computed in one pass over its taps,
// by the kernels of the CPU's path (blur_rows.h).
#include "allocation.h"
#include "blur_rows.h"
#include "cpu_path.h"
#include "gaussian_taps.h"
#include "pixsift.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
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

// Range of taps [first, last] whose source position position + half - j lies
// in 0 .. length - 1.
struct TapRange {
  int first;
  int last;
};

TapRange tapsInside(int position, int half, int length, int size) {
  return TapRange{std::max(0, position + half - (length - 1)), std::min(size - 1, position + half)};
}

// Working memory of one call: the padded copy of the line being read and the
// ring of first-pass lines.
struct Workspace {
  float *padded;  // half zeros, lineLength samples, half zeros
  float *ring;    // kernelSize lines of lineLength
};

// First pass of line l into its ring slot.
void firstPass(const pixsift::BlurKernels &kernels, const float *line, std::ptrdiff_t sampleStride,
               int lineLength, const float *taps, int size, const Workspace &work, float *target) {
  float *samples = work.padded + size / 2;
  if (sampleStride == 1) {
    std::memcpy(samples, line, static_cast<std::size_t>(lineLength) * sizeof(float));
  } else {
    for (int s = 0; s < lineLength; ++s) {
      samples[s] = line[s * sampleStride];
    }
  }
  kernels.along(work.padded, target, lineLength, taps, size);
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
  const int half = kernelSize / 2;
  const std::size_t length = static_cast<std::size_t>(std::max(lineLength, 0));
  // At least one element, so that an empty plane still gets a real block.
  const std::size_t floats = std::max<std::size_t>(
      length + 2 * static_cast<std::size_t>(half) + static_cast<std::size_t>(kernelSize) * length,
      1);
  Buffer work(static_cast<float *>(pixsift::allocate(floats * sizeof(float))));
  if (!work) {
    return PIXSIFT_BLUR_NO_MEMORY;
  }
  // The taps, then (8-byte aligned) the source lines of one output line.
  const std::size_t tapBytes = (static_cast<std::size_t>(kernelSize) * sizeof(float) + 7) / 8 * 8;
  Buffer taps(static_cast<float *>(
      pixsift::allocate(tapBytes + static_cast<std::size_t>(kernelSize) * sizeof(const float *))));
  if (!taps) {
    return PIXSIFT_BLUR_NO_MEMORY;
  }
  const float **sources =
      reinterpret_cast<const float **>(reinterpret_cast<unsigned char *>(taps.get()) + tapBytes);
  pixsift::gaussianTaps(taps.get(), kernelSize, sigma);

  const pixsift::BlurKernels &kernels = kernelsFor(pixsift::activePath());
  const Workspace space{work.get(), work.get() + length + 2 * half};
  // Only the padding needs zeros; the samples are copied in line by line.
  std::fill(space.padded, space.padded + half, 0.0f);
  std::fill(space.padded + half + length, space.padded + length + 2 * half, 0.0f);
  auto slot = [&](int line) {
    return space.ring + static_cast<std::size_t>(line % kernelSize) * length;
  };
  auto lineAt = [&](int line) { return data + static_cast<std::ptrdiff_t>(line) * lineStride; };

  int next = 0;  // next line of the first pass
  for (int l = 0; l < lineCount; ++l) {
    for (; next < lineCount && next <= l + half; ++next) {
      firstPass(kernels, lineAt(next), sampleStride, lineLength, taps.get(), kernelSize, space,
                slot(next));
    }
    const TapRange range = tapsInside(l, half, lineCount, kernelSize);
    for (int j = range.first; j <= range.last; ++j) {
      sources[j - range.first] = slot(l + half - j);
    }
    kernels.across(sources, taps.get() + range.first, range.last - range.first + 1, lineAt(l),
                   sampleStride, lineLength);
  }
  return PIXSIFT_BLUR_OK;
}
