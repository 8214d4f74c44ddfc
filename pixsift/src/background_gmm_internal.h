// Internals of the background model shared by its pixel-by-pixel path
// (background_gmm.cpp) and its grouped paths (background_gmm_groups*.cpp):
// the constants, the arrays of one update call and the shadow test.
//
// The grouped paths are built with different target flags; everything here
// is either a constant or a function local to each file that includes it, so
// no code built for one path can be picked up by another.
#ifndef PIXSIFT_BACKGROUND_GMM_INTERNAL_H
#define PIXSIFT_BACKGROUND_GMM_INTERNAL_H

#include "pixsift.h"

#include <cstddef>

namespace pixsift::gmm {

constexpr int kMaxModes = 4;

constexpr float kFastRate = 0.0075f;
// One float step above 7.5e-6: the slow rate the model has always learned
// with (the literal 7.5e-6f rounds just below it).
constexpr float kSlowRate = 0x1.f75106p-18f;
constexpr float kFastDecay = 1.0f - kFastRate;
constexpr float kSlowDecay = 1.0f - kSlowRate;

constexpr float kPrune = 0.000375f;
constexpr float kBackgroundWeightLimit = 0.9f;
constexpr float kMatchFactor = 9.0f;
constexpr float kChannel0Scale = 0.25f;
constexpr float kVarianceFloor = 4.0f;
constexpr float kVarianceCeilingFactor = 5.0f;
constexpr float kSampleScale = 255.0f;

constexpr float kShadowRatioLow = 0.75f;
constexpr float kShadowRatioHigh = 0.95f;
constexpr float kShadowColourTolerance = 20.4f;

constexpr float kDefaultThreshold = 16.0f;
constexpr float kDefaultVariance = 11.0f;

struct Rate {
  float alpha;
  float decay;  // 1 - alpha
};

struct Thresholds {
  float background;
  float variance;
  float varianceCeiling;
};

struct Sample {
  float x0, x1, x2;
};

// The arrays and limits of one update call.
struct FrameUpdate {
  BackgroundMode *modes;
  unsigned char *counts;
  const unsigned char *rateMask;
  const float *channel[3];
  unsigned char *foreground;
  unsigned char *shadow;
  Thresholds limits;
};

constexpr Rate kRates[2] = {{kFastRate, kFastDecay}, {kSlowRate, kSlowDecay}};

// Groups of neighbouring pixels learned at once where each pixel's heaviest
// mode matches its sample. Each returns the pixels of the group it learned
// as a bit mask (bit p for pixel i + p) and leaves the others untouched for
// the pixel-by-pixel path. The vector lanes do exactly the single-precision
// operations of that path, in the same order, so the results are bit for bit
// the same.
namespace baseline {
constexpr int kGroup = 4;  // SSE2
int updateGroup(const FrameUpdate &f, int i);
}  // namespace baseline
namespace avx2 {
constexpr int kGroup = 8;
int updateGroup(const FrameUpdate &f, int i);
}  // namespace avx2

namespace {

// Shadow: darker than the heaviest mode by a ratio strictly inside
// (0.75, 0.95) with both colour channels close to it.
inline bool isShadow(const BackgroundMode &heaviest, const Sample &s) {
  const float m0 = heaviest.mean[0];
  if (m0 == 0.0f) {
    return false;
  }
  const float ratio = s.x0 / m0;
  if (ratio <= kShadowRatioLow || ratio >= kShadowRatioHigh) {
    return false;
  }
  return __builtin_fabsf(s.x1 - heaviest.mean[1]) < kShadowColourTolerance &&
         __builtin_fabsf(s.x2 - heaviest.mean[2]) < kShadowColourTolerance;
}

inline Sample sampleAt(const FrameUpdate &f, int i) {
  return Sample{kSampleScale * f.channel[0][i], kSampleScale * f.channel[1][i],
                kSampleScale * f.channel[2][i]};
}

// Writes the masks of a pixel that is not background: shadow or foreground.
inline void classifyNonBackground(const FrameUpdate &f, int i, const Sample &s) {
  const bool shadow = isShadow(f.modes[static_cast<std::size_t>(i) * kMaxModes], s);
  f.foreground[i] = shadow ? 0 : 1;
  f.shadow[i] = shadow ? 1 : 0;
}

}  // namespace
}  // namespace pixsift::gmm

#endif
