// Kernel of applyGaussianBlur, shared with its tests.
#ifndef PIXSIFT_GAUSSIAN_TAPS_H
#define PIXSIFT_GAUSSIAN_TAPS_H

namespace pixsift {

// Writes taps j = 0 .. size - 1 for the offsets j - size / 2 of a Gaussian of
// standard deviation sigma, normalised so that they sum to 1.
void gaussianTaps(float *taps, int size, float sigma);

}  // namespace pixsift

#endif
