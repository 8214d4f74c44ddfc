// The two inner loops of applyGaussianBlur, one copy per instruction-set path
// (see cpu_path.h). Both add the taps in increasing order to a sum that
// starts at 0, with all taps of an output fused in one pass.
#ifndef PIXSIFT_BLUR_ROWS_H
#define PIXSIFT_BLUR_ROWS_H

#include <cstddef>

namespace pixsift {

// Along a line: out[s] = sum over j of taps[j] * padded[s + 2h - j] for
// s = 0 .. length - 1, h = size / 2. padded holds the line's samples from
// index h on, with h zeros before and after them. A zero term leaves a sum
// that starts at +0 unchanged, so the padding gives the same bits as leaving
// the terms out.
using BlurAlong = void (*)(const float *padded, float *out, int length, const float *taps,
                           int size);

// Across lines: out[s * step] = sum over r of taps[r] * rows[r][s] for
// s = 0 .. length - 1, the rows taken in the order given.
using BlurAcross = void (*)(const float *const *rows, const float *taps, int count, float *out,
                            std::ptrdiff_t step, int length);

struct BlurKernels {
  BlurAlong along;
  BlurAcross across;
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
