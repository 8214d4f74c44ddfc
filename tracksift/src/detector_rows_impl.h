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

using QuietFloats = float __attribute__((vector_size(4 * kQuietLanes)));
using QuietInts = int32_t __attribute__((vector_size(4 * kQuietLanes)));
using QuietBytes = uint8_t __attribute__((vector_size(kQuietLanes)));
using QuietLaneBytes = uint8_t __attribute__((vector_size(4 * kQuietLanes)));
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

void differences(const float *background, const uint8_t *mode_counts, const float *luma,
                 size_t count, float gain, float *difference) {
  size_t p = 0;
  for (; p + kQuietLanes <= count; p += kQuietLanes) {
    QuietFloats y, mean;
    QuietBytes counts;
    std::memcpy(&y, luma + p, sizeof y);
    std::memcpy(&mean, background + p, sizeof mean);
    std::memcpy(&counts, mode_counts + p, sizeof counts);
    const QuietFloats d = 255.0f * y - gain * mean;
    // +0 where the pixel has no mode: its bits cleared.
    const QuietInts some = __builtin_convertvector(counts, QuietInts) != 0;  // -1 or 0
    QuietInts bits;
    std::memcpy(&bits, &d, sizeof bits);
    bits &= some;
    std::memcpy(difference + p, &bits, sizeof bits);
  }
  for (; p < count; ++p)
    difference[p] = mode_counts[p] ? 255.0f * luma[p] - gain * background[p] : 0.0f;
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

// The low byte of each lane of `bytes` (the lanes' ints seen as bytes), in
// lane order: one shuffle, where converting the ints takes a byte at a time.
template <int32_t Lanes, typename Bytes>
QuietBytes low_bytes(Bytes bytes) {
  if constexpr (Lanes == 4) {
    return __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12);
  } else if constexpr (Lanes == 8) {
    return __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28);
  } else {
    static_assert(Lanes == 16, "4, 8 or 16 lanes");
    return __builtin_shufflevector(bytes, bytes, 0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48,
                                   52, 56, 60);
  }
}

uint8_t local_mark(float sum, float d, float limit, uint8_t brighter, uint8_t darker) {
  const float m = sum * (1.0f / 9);
  return m > limit && d > limit ? brighter : (m < -limit && d < -limit ? darker : 0);
}

void local_marks(const float *up, const float *mid, const float *down, int32_t width, float limit,
                 uint8_t brighter, uint8_t darker, float *columns, uint8_t *marks) {
  int32_t x = 0;
  for (; x + kQuietLanes <= width; x += kQuietLanes) {
    QuietFloats u, m, d;
    std::memcpy(&u, up + x, sizeof u);
    std::memcpy(&m, mid + x, sizeof m);
    std::memcpy(&d, down + x, sizeof d);
    const QuietFloats sum = u + m + d;
    std::memcpy(columns + x, &sum, sizeof sum);
  }
  for (; x < width; ++x) columns[x] = up[x] + mid[x] + down[x];
  const int32_t last = width - 1;
  marks[0] = local_mark(columns[0] + columns[0] + columns[std::min(1, last)], mid[0], limit,
                        brighter, darker);
  x = 1;
  // Lanes x .. x + kQuietLanes - 1 read the columns up to x + kQuietLanes.
  for (; x + kQuietLanes < width; x += kQuietLanes) {
    QuietFloats left, centre, right, d;
    std::memcpy(&left, columns + x - 1, sizeof left);
    std::memcpy(&centre, columns + x, sizeof centre);
    std::memcpy(&right, columns + x + 1, sizeof right);
    std::memcpy(&d, mid + x, sizeof d);
    const QuietFloats mean = (left + centre + right) * (1.0f / 9);
    const QuietInts up_lanes = (mean > limit) & (d > limit);
    const QuietInts down_lanes = (mean < -limit) & (d < -limit);
    const QuietInts code = (up_lanes & brighter) | (~up_lanes & down_lanes & darker);
    QuietLaneBytes code_bytes;
    std::memcpy(&code_bytes, &code, sizeof code_bytes);
    const QuietBytes bytes = low_bytes<kQuietLanes>(code_bytes);
    std::memcpy(marks + x, &bytes, sizeof bytes);
  }
  for (; x < last; ++x)
    marks[x] =
        local_mark(columns[x - 1] + columns[x] + columns[x + 1], mid[x], limit, brighter, darker);
  if (last > 0)
    marks[last] = local_mark(columns[last - 1] + columns[last] + columns[last], mid[last], limit,
                             brighter, darker);
}

void light_ratios(const float *background, const float *luma, int32_t width, int32_t height,
                  std::vector<float> *ratios) {
  for (int32_t y = 1; y < height; y += 4)
    for (int32_t x = 1; x < width; x += 4) {
      const size_t i = static_cast<size_t>(y) * width + x;
      const float mean = background[i];
      if (mean > 10.0f) ratios->push_back(255.0f * luma[i] / mean);
    }
}

}  // namespace

const DetectorRows kDetectorRows = {differences, quiet_span, at_least, local_marks, light_ratios};

}  // namespace TRACKSIFT_PATH
}  // namespace tracksift

#endif
