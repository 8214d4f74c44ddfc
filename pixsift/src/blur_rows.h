// The two passes of applyGaussianBlur, one copy per instruction-set path (see
// cpu_path.h). Every output is a sum over the taps in increasing order,
// starting from 0, with all taps of an output fused in one pass.
#ifndef PIXSIFT_BLUR_ROWS_H
#define PIXSIFT_BLUR_ROWS_H

#include <cstddef>

namespace pixsift {

// The plane blurred in place: sample s of line l is the float at
// data + l * lineStride + s * sampleStride.
struct BlurPlane {
  float *data;
  int lineCount;
  int lineLength;
  std::ptrdiff_t lineStride;    // floats from one line to the next
  std::ptrdiff_t sampleStride;  // floats from one sample to the next
};

// Floats between the starts of two first-pass lines in the ring: the line
// length rounded up to 64 bytes, so that every ring line starts on 64 bytes.
constexpr std::ptrdiff_t blurRingPitch(std::ptrdiff_t lineLength) {
  return (lineLength + 15) / 16 * 16;
}

// Floats of the padded line (see BlurWork): the samples and their padding,
// rounded up to 64 bytes, and one vector more, since the first pass reads
// whole aligned vectors past the end.
constexpr std::ptrdiff_t blurPaddedFloats(int lineLength, int kernelSize) {
  return blurRingPitch(static_cast<std::ptrdiff_t>(lineLength) + 2 * (kernelSize / 2)) + 16;
}

// First-pass lines the ring holds: two output lines are written per step,
// and they need the kernel's lines plus one.
constexpr int blurRingLines(int kernelSize) { return kernelSize + 1; }

// Working memory of one call, laid out and owned by the caller.
struct BlurWork {
  // blurPaddedFloats starting on 64 bytes: kernelSize / 2 zeros, then room
  // for lineLength samples, then kernelSize / 2 zeros; a copy of the line
  // being read, so that the sums near the ends add terms of 0. A zero term
  // leaves a sum that starts at +0 unchanged, so this gives the bits of
  // leaving those terms out.
  float *padded;
  // blurRingLines(kernelSize) lines of blurRingPitch(lineLength) floats,
  // starting on 64 bytes: the first-pass results in flight.
  float *ring;
  // lineLength zeros, starting on 64 bytes: stands for the first-pass lines
  // beyond the plane, for the same reason as the padding.
  const float *zeros;
  // Room for blurRingLines(kernelSize) line pointers.
  const float **rows;
};

// Blurs the plane with the taps: first along each line into the ring, then
// across the lines back into the plane, as soon as the ring holds the lines
// an output line needs. A line is overwritten only after every line that
// reads it has been through the first pass, so the plane can be both source
// and target.
using BlurPlaneFn = void (*)(const BlurPlane &plane, const float *taps, int kernelSize,
                             const BlurWork &work);

struct BlurKernels {
  BlurPlaneFn blur;
};

namespace baseline {
extern const BlurKernels kBlurKernels;
}
namespace avx2 {
extern const BlurKernels kBlurKernels;
}
namespace avx512 {
extern const BlurKernels kBlurKernels;
}

}  // namespace pixsift

#endif
