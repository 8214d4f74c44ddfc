// The body of every path's detector rows (see detector_rows.h), included
// once per path by a file built with that path's target flags. kQuietLanes
// and kMaskLanes (pixels tested and marked at once) come from the including
// file. GCC's vector extensions become that path's widest instructions; each
// lane does the scalar operations, so every path gives the same bits.
#ifndef TRACKSIFT_DETECTOR_ROWS_IMPL_H
#define TRACKSIFT_DETECTOR_ROWS_IMPL_H

#include <algorithm>
#include <cstring>

#include "detector_rows.h"

namespace tracksift {
namespace TRACKSIFT_PATH {
namespace {

constexpr size_t kModeLead = 128;   // pixels ahead whose modes differences prefetches
constexpr size_t kSampleLead = 32;  // pixels ahead that light_ratios prefetches

using QuietFloats = float __attribute__((vector_size(4 * kQuietLanes)));
using QuietInts = int32_t __attribute__((vector_size(4 * kQuietLanes)));
using MaskFloats = float __attribute__((vector_size(4 * kMaskLanes)));
using MaskInts = int32_t __attribute__((vector_size(4 * kMaskLanes)));
using MaskBytes = uint8_t __attribute__((vector_size(kMaskLanes)));

uint32_t four_bytes(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Whether the quad at pixel i passes the tests on bytes: neither shadow nor
// foreground, at least one mode each.
bool quiet_bytes(const ChangePlanes &p, size_t i) {
  if ((four_bytes(p.shadow + i) | four_bytes(p.foreground + i) | four_bytes(p.changed + i)) != 0)
    return false;
  const uint32_t n = four_bytes(p.mode_counts + i);
  return ((n - 0x01010101u) & ~n & 0x80808080u) == 0;  // no byte is 0
}

// Asks for the heaviest modes of kQuietLanes pixels kModeLead pixels after
// pixel i. Always inlined: GCC
// takes a function that only prefetches for one without effect and drops
// the calls to it.
__attribute__((always_inline)) inline void prefetch_modes(const BackgroundMode *modes,
                                                          size_t pixels, size_t i) {
  if (i + kModeLead + kQuietLanes > pixels) return;
  const char *ahead = reinterpret_cast<const char *>(&modes[4 * (i + kModeLead)]);
  // The heaviest mode's brightness lies in the first line of a pixel's modes.
  for (int32_t lane = 0; lane < kQuietLanes; ++lane)
    __builtin_prefetch(ahead + lane * 4 * sizeof(BackgroundMode));
}

void differences(const BackgroundMode *modes, const uint8_t *mode_counts, const float *luma,
                 size_t count, float gain, float *difference) {
  size_t p = 0;
  for (; p + kQuietLanes <= count; p += kQuietLanes) {
    prefetch_modes(modes, count, p);
    QuietFloats y, mean;
    std::memcpy(&y, luma + p, sizeof y);
    for (int32_t lane = 0; lane < kQuietLanes; ++lane) mean[lane] = modes[4 * (p + lane)].mean[0];
    QuietFloats d = 255.0f * y - gain * mean;
    for (int32_t lane = 0; lane < kQuietLanes; ++lane)
      if (mode_counts[p + lane] == 0) d[lane] = 0.0f;
    std::memcpy(difference + p, &d, sizeof d);
  }
  for (; p < count; ++p)
    difference[p] = mode_counts[p] ? 255.0f * luma[p] - gain * modes[4 * p].mean[0] : 0.0f;
}

// Per pixel i .. i + kQuietLanes - 1: -1 when the heaviest mode explains
// its brightness, else 0.
QuietInts explained_lanes(const ChangePlanes &p, size_t i, float limit) {
  QuietFloats difference;
  std::memcpy(&difference, p.difference + i, sizeof difference);
  QuietInts bits;
  std::memcpy(&bits, &difference, sizeof bits);
  bits &= 0x7fffffff;  // |difference|
  QuietFloats magnitude;
  std::memcpy(&magnitude, &bits, sizeof magnitude);
  return magnitude <= limit;
}

// The bytes are tested first, quad by quad.
int32_t quiet_span(const ChangePlanes &p, size_t i, int32_t limit_quads, float limit) {
  constexpr int32_t kQuadsAtOnce = kQuietLanes / kQuad;
  int32_t quads = 0;
  while (quads < limit_quads) {
    const size_t at = i + static_cast<size_t>(quads) * kQuad;
    const int32_t group = std::min(kQuadsAtOnce, limit_quads - quads);
    int32_t passing = 0;
    while (passing < group) {
      const size_t quad = at + static_cast<size_t>(passing) * kQuad;
      if (!quiet_bytes(p, quad)) break;
      ++passing;
    }
    if (passing == 0) break;
    int32_t quiet = 0;
    if (passing == kQuadsAtOnce) {
      const QuietInts explained = explained_lanes(p, at, limit);
      while (quiet < passing && (explained[quiet * 4] & explained[quiet * 4 + 1] &
                                 explained[quiet * 4 + 2] & explained[quiet * 4 + 3]) != 0)
        ++quiet;
    } else {
      // Fewer quads than a vector holds: pixel by pixel, the same operations.
      auto explained = [&](size_t pixel) { return __builtin_fabsf(p.difference[pixel]) <= limit; };
      while (quiet < passing) {
        const size_t q = at + static_cast<size_t>(quiet) * kQuad;
        if (!(explained(q) && explained(q + 1) && explained(q + 2) && explained(q + 3))) break;
        ++quiet;
      }
    }
    quads += quiet;
    if (quiet < kQuadsAtOnce) break;
  }
  return quads * kQuad;
}

void at_least(const float *values, int32_t count, float level, uint8_t *mask) {
  int32_t p = 0;
  for (; p + kMaskLanes <= count; p += kMaskLanes) {
    MaskFloats v;
    std::memcpy(&v, values + p, sizeof v);
    const MaskInts set = v >= level;  // -1 or 0
    const MaskBytes bytes = __builtin_convertvector(set & 1, MaskBytes);
    std::memcpy(mask + p, &bytes, sizeof bytes);
  }
  for (; p < count; ++p) mask[p] = values[p] >= level ? 1 : 0;
}

void light_ratios(const BackgroundMode *modes, const float *luma, int32_t width, int32_t height,
                  std::vector<float> *ratios) {
  const size_t pixels = static_cast<size_t>(width) * height;
  for (int32_t y = 1; y < height; y += 4)
    for (int32_t x = 1; x < width; x += 4) {
      const size_t i = static_cast<size_t>(y) * width + x;
      // The samples lie 320 bytes of model apart: ask for the ones a few
      // samples on before they are needed.
      if (i + kSampleLead < pixels) __builtin_prefetch(&modes[4 * (i + kSampleLead)]);
      const float mean = modes[4 * i].mean[0];
      if (mean > 10.0f) ratios->push_back(255.0f * luma[i] / mean);
    }
}

}  // namespace

const DetectorRows kDetectorRows = {differences, quiet_span, at_least, light_ratios};

}  // namespace TRACKSIFT_PATH
}  // namespace tracksift

#endif
