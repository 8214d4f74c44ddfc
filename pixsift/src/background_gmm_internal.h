// Internals of the background model shared by its pixel-by-pixel path
// (background_gmm.cpp) and its grouped paths (background_gmm_groups*.cpp):
// the constants, the arrays of one update call, the shadow test and the loop
// over the groups of a frame.
//
// The grouped paths are built with different target flags; apart from the
// declarations of functions defined in one file, everything here is either a
// constant or a function local to each file that includes it, so no code
// built for one path can be picked up by another.
#ifndef PIXSIFT_BACKGROUND_GMM_INTERNAL_H
#define PIXSIFT_BACKGROUND_GMM_INTERNAL_H

#include "pixsift.h"

#include <cstddef>
#include <cstdint>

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
  int pixels;
  BackgroundMode *modes;
  unsigned char *counts;
  const unsigned char *rateMask;
  const float *channel[3];
  unsigned char *foreground;
  unsigned char *shadow;
  Thresholds limits;
  float *background;  // channel 0 of each heaviest mode after the update; may be null
};

constexpr Rate kRates[2] = {{kFastRate, kFastDecay}, {kSlowRate, kSlowDecay}};

// Learns pixel i on its own (background_gmm.cpp): the pixels that no group
// takes.
void updateOne(const FrameUpdate &f, int i);

// Groups of neighbouring pixels learned at once where each pixel's heaviest
// mode matches its sample (and, with AVX-512, also where mode 1 matches); the
// other pixels of a group go to updateOne. The
// vector lanes do exactly the single-precision operations of the
// pixel-by-pixel path, in the same order, so the results are bit for bit the
// same. Each path runs the whole groups of the frame, in pixel order, adds
// channel 0 of every pixel it learns to the brightness sum, and returns the
// first pixel it left for the caller.
namespace baseline {
constexpr int kGroup = 4;  // SSE2
int updateGroups(const FrameUpdate &f, float &brightnessSum);
}  // namespace baseline
namespace avx2 {
constexpr int kGroup = 8;
int updateGroups(const FrameUpdate &f, float &brightnessSum);
}  // namespace avx2
namespace avx512 {
constexpr int kGroup = 16;
int updateGroups(const FrameUpdate &f, float &brightnessSum);
}  // namespace avx512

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

// Hands out channel 0 of the heaviest mode of pixels first .. first + count
// - 1, once they are learned: their records are still in the cache.
inline void keepBackground(const FrameUpdate &f, int first, int count) {
  if (f.background == nullptr) {
    return;
  }
  for (int j = first; j < first + count; ++j) {
    f.background[j] = f.modes[static_cast<std::size_t>(j) * kMaxModes].mean[0];
  }
}

// How far ahead of the group being learned its mode records are fetched into
// the cache, in pixels (80 bytes each). The hardware prefetcher alone leaves
// the group waiting on its records: fetching them 128 pixels (10 KB) ahead
// made the update 10 to 25 % faster at 320x240 and 640x480. The
// sixteen-pixel group, quicker per pixel, does best 64 pixels (5 KB) ahead:
// 2 to 8 % better than 32, 96, 128 or 256.
constexpr int kPrefetchAhead = 128;
constexpr int kWidePrefetchAhead = 64;

// Asks for the mode records of pixels first .. first + count - 1, to be written.
inline void prefetchModes(const BackgroundMode *modes, int first, int count) {
  const char *records =
      reinterpret_cast<const char *>(modes + static_cast<std::size_t>(first) * kMaxModes);
  constexpr int kLine = 64;
  const int bytes = count * kMaxModes * static_cast<int>(sizeof(BackgroundMode));
  for (int offset = 0; offset < bytes; offset += kLine) {
    __builtin_prefetch(records + offset, 1);
  }
}

// Asks for the three samples of pixels first .. first + count - 1: a frame's
// planes may come straight from memory.
inline void prefetchSamples(const FrameUpdate &f, int first, int count) {
  constexpr int kLineFloats = 16;
  for (int offset = 0; offset < count; offset += kLineFloats) {
    for (const float *plane : f.channel) {
      __builtin_prefetch(plane + first + offset, 0);
    }
  }
}

// How many pixels to learn one by one before the first group, so that the
// groups' records start on cache lines: four records span five lines, so one
// of the first four pixels starts a line when the block is 16-byte aligned.
// Whole-line loads and stores then never straddle two lines.
inline int alignmentHead(const BackgroundMode *modes, int pixels) {
  constexpr std::uintptr_t kLine = 64;
  for (int head = 0; head < 4 && head < pixels; ++head) {
    if (reinterpret_cast<std::uintptr_t>(modes + static_cast<std::size_t>(head) * kMaxModes) %
            kLine ==
        0) {
      return head;
    }
  }
  return 0;
}

// The loop every grouped path runs: `updateGroup(f, i)` learns what it can of
// pixels i .. i + Group - 1 and returns those pixels as a bit mask (bit p for
// pixel i + p); the others are learned one by one. Inlined into each path's
// file, so that its constants stay in registers from group to group.
//
// `WholeLines` (for the group that reads whole 64-byte lines) starts the
// groups on cache lines, also fetches the samples ahead and visits the pixels
// a group left by their bits. There they made the update about 7 %, 12 to
// 17 % and 2 % faster; they made the narrower groups 2 to 3 % slower.
//
// With a plane to hand out (f.background), `GroupKeepsBackground` groups
// store their learned pixels' mode-0 channel 0 themselves, straight from
// their registers, and only the pixels they left are copied from their
// records here; the other groups have their whole group copied.
template <int Group, int PrefetchAhead = kPrefetchAhead, bool WholeLines = false,
          bool GroupKeepsBackground = false, typename UpdateGroup>
inline int runGroups(const FrameUpdate &f, UpdateGroup updateGroup, float &brightnessSum) {
  const int pixels = f.pixels;
  float sum = brightnessSum;  // in a register: one add after another, in pixel order
  int i = 0;
  for (const int head = WholeLines ? alignmentHead(f.modes, pixels) : 0; i < head; ++i) {
    updateOne(f, i);
    keepBackground(f, i, 1);
    sum += f.channel[0][i];
  }
  for (; i + Group <= pixels; i += Group) {
    if (i + PrefetchAhead + Group <= pixels) {
      prefetchModes(f.modes, i + PrefetchAhead, Group);
      if (WholeLines) {
        prefetchSamples(f, i + PrefetchAhead, Group);
      }
    }
    const int learned = updateGroup(f, i);
    if (WholeLines) {
      // The pixels the group left, lowest bit (first pixel) first.
      for (unsigned left = ~static_cast<unsigned>(learned) & ((1u << Group) - 1); left != 0;
           left &= left - 1) {
        updateOne(f, i + __builtin_ctz(left));
        if (GroupKeepsBackground) {
          keepBackground(f, i + __builtin_ctz(left), 1);
        }
      }
    } else if (learned != (1 << Group) - 1) {
      for (int p = 0; p < Group; ++p) {
        if ((learned & (1 << p)) == 0) {
          updateOne(f, i + p);
          if (GroupKeepsBackground) {
            keepBackground(f, i + p, 1);
          }
        }
      }
    }
    if (!GroupKeepsBackground) {
      keepBackground(f, i, Group);
    }
    for (int j = i; j < i + Group; ++j) {
      sum += f.channel[0][j];
    }
  }
  brightnessSum = sum;
  return i;
}

}  // namespace
}  // namespace pixsift::gmm

#endif
