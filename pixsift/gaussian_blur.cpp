// Separable Gaussian blur of a strided float plane, in place.
//
// Samples outside the plane count as 0 (no renormalisation at the borders).
// The first pass runs along the lines into a zero-filled scratch plane, the
// second across the lines back into the caller's plane. Every output is a sum
// over the taps in increasing order, starting from 0; the passes add one tap
// at a time over a whole line so that the inner loops vectorise.
#include "allocation.h"
#include "gaussian_taps.h"
#include "pixsift.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

namespace {

struct Released {
    void operator()(void* block) const { pixsift::release(block); }
};
using Buffer = std::unique_ptr<float, Released>;

// Range of taps [first, last] whose source position position + half - j lies
// in 0 .. length - 1.
struct TapRange {
    int first;
    int last;
};

TapRange tapsInside(int position, int half, int length, int size) {
    return TapRange{std::max(0, position + half - (length - 1)), std::min(size - 1, position + half)};
}

// out[s] += tap * in[s] for s = 0 .. count - 1, with strides in floats.
// Contiguous runs get a loop the compiler vectorises.
void addScaled(float* out, std::ptrdiff_t outStep, const float* in, std::ptrdiff_t inStep,
               int count, float tap) {
    if (outStep == 1 && inStep == 1) {
        for (int s = 0; s < count; ++s) {
            out[s] += tap * in[s];
        }
    } else {
        for (int s = 0; s < count; ++s) {
            out[s * outStep] += tap * in[s * inStep];
        }
    }
}

// First pass, one line: out[s] = sum over j of taps[j] * in[s + half - j],
// taking only sources inside the line. `out` starts at 0 and each tap is
// added in turn, so every output sums its terms in order of increasing j.
void convolveAlong(const float* in, std::ptrdiff_t inStep, float* out, int length,
                   const float* taps, int size) {
    const int half = size / 2;
    for (int j = 0; j < size; ++j) {
        const int first = std::max(0, j - half);                    // first output
        const int last = std::min(length - 1, length - 1 + j - half);  // last output
        if (first <= last) {
            addScaled(out + first, 1, in + (first + half - j) * inStep, inStep, last - first + 1,
                      taps[j]);
        }
    }
}

// Second pass, one line l: line[s] = sum over j of
// taps[j] * scratch(l + half - j, s), over the source lines that exist.
void convolveAcross(const float* scratch, int lineCount, int lineLength, float* line,
                    std::ptrdiff_t sampleStride, int l, const float* taps, int size) {
    const int half = size / 2;
    const TapRange range = tapsInside(l, half, lineCount, size);
    for (int s = 0; s < lineLength; ++s) {
        line[s * sampleStride] = 0.0f;
    }
    for (int j = range.first; j <= range.last; ++j) {
        addScaled(line, sampleStride, scratch + static_cast<std::ptrdiff_t>(l + half - j) * lineLength,
                  1, lineLength, taps[j]);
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

void gaussianTaps(float* taps, int size, float sigma) {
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

extern "C" PIXSIFT_API int applyGaussianBlur(float* data, int lineCount, int lineLength,
                                             int lineStride, int sampleStride, float sigma,
                                             int kernelSize) {
    if (!validArguments(lineCount, lineLength, sigma, kernelSize)) {
        return PIXSIFT_BLUR_REJECTED;
    }
    // At least one element, so that an empty plane still gets a real block.
    const std::size_t samples = std::max<std::size_t>(static_cast<std::size_t>(lineCount) * lineLength, 1);
    Buffer scratch(static_cast<float*>(pixsift::allocateZeroed(samples, sizeof(float))));
    if (!scratch) {
        return PIXSIFT_BLUR_NO_MEMORY;
    }
    Buffer taps(static_cast<float*>(
        pixsift::allocate(static_cast<std::size_t>(kernelSize) * sizeof(float))));
    if (!taps) {
        return PIXSIFT_BLUR_NO_MEMORY;
    }
    pixsift::gaussianTaps(taps.get(), kernelSize, sigma);

    for (int l = 0; l < lineCount; ++l) {
        convolveAlong(data + static_cast<std::ptrdiff_t>(l) * lineStride, sampleStride,
                      scratch.get() + static_cast<std::ptrdiff_t>(l) * lineLength, lineLength,
                      taps.get(), kernelSize);
    }
    for (int l = 0; l < lineCount; ++l) {
        convolveAcross(scratch.get(), lineCount, lineLength,
                       data + static_cast<std::ptrdiff_t>(l) * lineStride, sampleStride, l,
                       taps.get(), kernelSize);
    }
    return PIXSIFT_BLUR_OK;
}
