// The background model's grouped path for AVX-512: sixteen neighbouring
// pixels at once, for the common case in which a pixel's heaviest mode
// matches its sample and, in a second pass over the same group, the case in
// which mode 1 does. Lane for lane the same operations as the other groups
// and the pixel-by-pixel path (no FMA: this file is built without it).
//
// The sixteen pixels' mode records (1280 bytes) are read and written as twenty
// whole 64-byte registers; permutes in registers pick out the fields the
// update uses (mode 0's variance and means, the four weights) and put them
// back, in place of gathers and one store per field.
#include "background_gmm_internal.h"

// GCC 12 warns that the "undefined" source register some AVX-512 intrinsics
// pass for their unused merge operand is uninitialised (fixed in GCC 13, whose
// headers silence it themselves); nothing reads that register.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
#include <array>
#include <cstdint>
#include <cstring>

namespace pixsift::gmm::avx512 {
namespace {

constexpr int kLanes = kGroup;
constexpr int kModeFloats = static_cast<int>(sizeof(BackgroundMode) / sizeof(float));
constexpr int kPixelFloats = kMaxModes * kModeFloats;
static_assert(kModeFloats == 5 && kPixelFloats == 20, "a mode record is five floats");

// Four pixels' records fill five registers exactly; the group is four such
// quads, each taken apart on its own.
constexpr int kQuadPixels = 4;
constexpr int kQuadRegisters = kQuadPixels * kPixelFloats / kLanes;
constexpr int kQuads = kLanes / kQuadPixels;
static_assert(kQuadRegisters * kLanes == kQuadPixels * kPixelFloats, "quads fill registers");

using Table = std::array<int, kLanes>;

// Within a quad, floats are numbered 0 .. 79 from the first pixel's record.
// A quad's "fields" register holds, at lane 4p + f, float f (variance, then
// the three means) of mode 0 of pixel p; its "weights" register holds, at
// lane 4p + k, the weight of mode k of pixel p.
constexpr int fieldFloat(int lane) { return lane / 4 * kPixelFloats + lane % 4; }
constexpr int weightFloat(int lane) {
  return lane / 4 * kPixelFloats + lane % 4 * kModeFloats + (kModeFloats - 1);
}

// The first step gathers, from registers 0 and 1 (floats 0 .. 31) and from
// registers 2 and 3 (floats 32 .. 63), the floats of these lists; the fields
// and weights registers are then permuted out of the two, and the last
// pixel's weights come from register 4.
constexpr Table kFromLowPair = {0, 1, 2, 3, 20, 21, 22, 23, 4, 9, 14, 19, 24, 29, 0, 0};
constexpr Table kFromHighPair = {40, 41, 42, 43, 60, 61, 62, 63, 34, 39, 44, 49, 54, 59, 32, 32};
constexpr int kLastPixelFirstFloat = 64;
constexpr __mmask16 kLastPixelWeights = 0xF000;

constexpr int find(const Table &table, int value) {
  for (int lane = 0; lane < kLanes; ++lane) {
    if (table[lane] == value) {
      return lane;
    }
  }
  return -1;
}

constexpr Table pairIndices(const Table &floats, int first) {
  Table indices{};
  for (int lane = 0; lane < kLanes; ++lane) {
    indices[lane] = floats[lane] - first;
  }
  return indices;
}

// Where each lane of the fields (or weights) register is found among the two
// gathered registers: 0 .. 15 the low pair, 16 .. 31 the high pair. The last
// pixel's weights are not in either (-1).
constexpr Table fromPairs(bool weights) {
  Table indices{};
  for (int lane = 0; lane < kLanes; ++lane) {
    const int wanted = weights ? weightFloat(lane) : fieldFloat(lane);
    const int low = find(kFromLowPair, wanted);
    const int high = find(kFromHighPair, wanted);
    indices[lane] = low >= 0 ? low : high >= 0 ? kLanes + high : -1;
  }
  return indices;
}

constexpr Table kLowPairIndices = pairIndices(kFromLowPair, 0);
constexpr Table kHighPairIndices = pairIndices(kFromHighPair, 2 * kLanes);
constexpr Table kFieldIndices = fromPairs(false);
constexpr Table kWeightIndices = fromPairs(true);

constexpr bool onlyLastPixelMissing(const Table &indices, __mmask16 missing) {
  for (int lane = 0; lane < kLanes; ++lane) {
    if ((indices[lane] < 0) != (((missing >> lane) & 1) != 0)) {
      return false;
    }
  }
  return true;
}
static_assert(onlyLastPixelMissing(kFieldIndices, 0), "every field is gathered");
static_assert(onlyLastPixelMissing(kWeightIndices, kLastPixelWeights),
              "every weight but the last pixel's is gathered");

constexpr Table lastPixelWeightIndices() {
  Table indices{};
  for (int lane = 0; lane < kLanes; ++lane) {
    indices[lane] = (kLastPixelWeights >> lane) & 1 ? weightFloat(lane) - kLastPixelFirstFloat : 0;
  }
  return indices;
}
constexpr Table kLastPixelWeightIndices = lastPixelWeightIndices();

// The way back: lane l of a quad's register r takes float 16r + l from the
// fields register (0 .. 15) or the weights register (16 .. 31); the lanes
// of the floats the update leaves alone (the other modes' variances and
// means) keep what was loaded.
constexpr Table backIndices(int reg) {
  Table indices{};
  for (int lane = 0; lane < kLanes; ++lane) {
    const int at = reg * kLanes + lane;
    const int pixel = at / kPixelFloats;
    const int inPixel = at % kPixelFloats;
    if (inPixel < 4) {
      indices[lane] = 4 * pixel + inPixel;
    } else if (inPixel % kModeFloats == kModeFloats - 1) {
      indices[lane] = kLanes + 4 * pixel + inPixel / kModeFloats;
    }
  }
  return indices;
}

constexpr __mmask16 backLanes(int reg) {
  unsigned mask = 0;
  for (int lane = 0; lane < kLanes; ++lane) {
    const int inPixel = (reg * kLanes + lane) % kPixelFloats;
    if (inPixel < 4 || inPixel % kModeFloats == kModeFloats - 1) {
      mask |= 1u << lane;
    }
  }
  return static_cast<__mmask16>(mask);
}

constexpr std::array<Table, kQuadRegisters> kBackIndices = {
    backIndices(0), backIndices(1), backIndices(2), backIndices(3), backIndices(4)};
constexpr std::array<__mmask16, kQuadRegisters> kBackLanes = {
    backLanes(0), backLanes(1), backLanes(2), backLanes(3), backLanes(4)};

// After the transpose across quads, lane 4b + q holds pixel 4q + b (b is the
// pixel within quad q); the same table maps lanes to pixels and back.
constexpr Table lanePixels() {
  Table pixels{};
  for (int lane = 0; lane < kLanes; ++lane) {
    pixels[lane] = 4 * (lane % 4) + lane / 4;
  }
  return pixels;
}
constexpr Table kLanePixels = lanePixels();

__m512i load(const Table &table) { return _mm512_loadu_si512(table.data()); }

// Bytes of pixels i .. i + 15 as 32-bit lanes in lane order.
__m512i loadBytesInLaneOrder(const unsigned char *bytes) {
  return _mm512_permutexvar_epi32(
      load(kLanePixels),
      _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes))));
}

__m512 loadInLaneOrder(const float *values) {
  return _mm512_permutexvar_ps(load(kLanePixels), _mm512_loadu_ps(values));
}

// Bit p of the result is bit (lane of pixel p) of `lanes`.
__mmask16 pixelsOf(__mmask16 lanes) {
  const __m512i set = _mm512_maskz_mov_epi32(lanes, _mm512_set1_epi32(-1));
  const __m512i inPixelOrder = _mm512_permutexvar_epi32(load(kLanePixels), set);
  return _mm512_test_epi32_mask(inPixelOrder, inPixelOrder);
}

// Transposes, within each 128-bit block, four registers into four: lane 4b +
// j of output f is lane 4b + f of input j. Its own inverse.
void transpose(__m512 &r0, __m512 &r1, __m512 &r2, __m512 &r3) {
  const __m512 t0 = _mm512_unpacklo_ps(r0, r1);
  const __m512 t1 = _mm512_unpackhi_ps(r0, r1);
  const __m512 t2 = _mm512_unpacklo_ps(r2, r3);
  const __m512 t3 = _mm512_unpackhi_ps(r2, r3);
  r0 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  r1 = _mm512_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  r2 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  r3 = _mm512_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// The update's fields taken out of the group's records: field[f] and
// weight[k] have one pixel per lane (in lane order).
//
// The helpers below serve both passes and are always inlined: as calls, the
// registers went through memory and the update took a quarter longer.
struct Records {
  __m512 field[4];   // variance, mean 0, mean 1, mean 2 of mode 0
  __m512 weight[4];  // weight of modes 0 .. 3
};

[[gnu::always_inline]] inline void takeApart(const BackgroundMode *modes, Records &r) {
  const float *quad = &modes[0].variance;
  for (int q = 0; q < kQuads; ++q, quad += kQuadRegisters * kLanes) {
    const __m512 low = _mm512_permutex2var_ps(_mm512_loadu_ps(quad), load(kLowPairIndices),
                                              _mm512_loadu_ps(quad + kLanes));
    const __m512 high =
        _mm512_permutex2var_ps(_mm512_loadu_ps(quad + 2 * kLanes), load(kHighPairIndices),
                               _mm512_loadu_ps(quad + 3 * kLanes));
    r.field[q] = _mm512_permutex2var_ps(low, load(kFieldIndices), high);
    r.weight[q] = _mm512_mask_permutexvar_ps(
        _mm512_permutex2var_ps(low, load(kWeightIndices), high), kLastPixelWeights,
        load(kLastPixelWeightIndices), _mm512_loadu_ps(quad + 4 * kLanes));
  }
  transpose(r.field[0], r.field[1], r.field[2], r.field[3]);
  transpose(r.weight[0], r.weight[1], r.weight[2], r.weight[3]);
}

// Writes the fields back with masked stores, which leave the floats the
// update does not change (the other modes' variances and means) in memory.
[[gnu::always_inline]] inline void putBack(BackgroundMode *modes, Records &r) {
  transpose(r.field[0], r.field[1], r.field[2], r.field[3]);
  transpose(r.weight[0], r.weight[1], r.weight[2], r.weight[3]);
  float *quad = &modes[0].variance;
  for (int q = 0; q < kQuads; ++q, quad += kQuadRegisters * kLanes) {
    for (int k = 0; k < kQuadRegisters; ++k) {
      _mm512_mask_storeu_ps(quad + k * kLanes, kBackLanes[k],
                            _mm512_permutex2var_ps(r.field[q], load(kBackIndices[k]), r.weight[q]));
    }
  }
}

// Mode 1's variance and means, for the pixels whose mode 0 does not match:
// a register per quad laid out as the fields register, from floats 5 .. 8 of
// each record, gathered from registers 0 and 1, then 2 and 3, then 4.
constexpr int secondFieldFloat(int lane) {
  return lane / 4 * kPixelFloats + kModeFloats + lane % 4;
}

struct QuadGather {
  Table fromLowPair, fromHighPair, fromLast;
  __mmask16 highPairLanes, lastLanes;
};

constexpr QuadGather secondFieldGather() {
  QuadGather g{};
  unsigned high = 0;
  unsigned last = 0;
  for (int lane = 0; lane < kLanes; ++lane) {
    const int at = secondFieldFloat(lane);
    if (at < 2 * kLanes) {
      g.fromLowPair[lane] = at;
    } else if (at < 4 * kLanes) {
      g.fromHighPair[lane] = at - 2 * kLanes;
      high |= 1u << lane;
    } else {
      g.fromLast[lane] = at - 4 * kLanes;
      last |= 1u << lane;
    }
  }
  g.highPairLanes = static_cast<__mmask16>(high);
  g.lastLanes = static_cast<__mmask16>(last);
  return g;
}
constexpr QuadGather kSecondFieldGather = secondFieldGather();

// The way back for mode 1's fields: lane l of a quad's register r takes
// float 16r + l from the register of mode 1's fields where it is one.
constexpr Table secondBackIndices(int reg) {
  Table indices{};
  for (int lane = 0; lane < kLanes; ++lane) {
    const int at = reg * kLanes + lane;
    const int inPixel = at % kPixelFloats - kModeFloats;
    if (inPixel >= 0 && inPixel < 4) {
      indices[lane] = 4 * (at / kPixelFloats) + inPixel;
    }
  }
  return indices;
}

constexpr __mmask16 secondBackLanes(int reg) {
  unsigned mask = 0;
  for (int lane = 0; lane < kLanes; ++lane) {
    const int inPixel = (reg * kLanes + lane) % kPixelFloats - kModeFloats;
    if (inPixel >= 0 && inPixel < 4) {
      mask |= 1u << lane;
    }
  }
  return static_cast<__mmask16>(mask);
}

constexpr std::array<Table, kQuadRegisters> kSecondBackIndices = {
    secondBackIndices(0), secondBackIndices(1), secondBackIndices(2), secondBackIndices(3),
    secondBackIndices(4)};
constexpr std::array<__mmask16, kQuadRegisters> kSecondBackLanes = {
    secondBackLanes(0), secondBackLanes(1), secondBackLanes(2), secondBackLanes(3),
    secondBackLanes(4)};

[[gnu::always_inline]] inline void takeSecondFields(const BackgroundMode *modes, __m512 field[4]) {
  const QuadGather &g = kSecondFieldGather;
  const float *quad = &modes[0].variance;
  for (int q = 0; q < kQuads; ++q, quad += kQuadRegisters * kLanes) {
    const __m512 pairs = _mm512_mask_mov_ps(
        _mm512_permutex2var_ps(_mm512_loadu_ps(quad), load(g.fromLowPair),
                               _mm512_loadu_ps(quad + kLanes)),
        g.highPairLanes,
        _mm512_permutex2var_ps(_mm512_loadu_ps(quad + 2 * kLanes), load(g.fromHighPair),
                               _mm512_loadu_ps(quad + 3 * kLanes)));
    field[q] = _mm512_mask_permutexvar_ps(pairs, g.lastLanes, load(g.fromLast),
                                          _mm512_loadu_ps(quad + 4 * kLanes));
  }
  transpose(field[0], field[1], field[2], field[3]);
}

[[gnu::always_inline]] inline void putSecondFields(BackgroundMode *modes, __m512 field[4]) {
  transpose(field[0], field[1], field[2], field[3]);
  float *quad = &modes[0].variance;
  for (int q = 0; q < kQuads; ++q, quad += kQuadRegisters * kLanes) {
    for (int k = 0; k < kQuadRegisters; ++k) {
      _mm512_mask_storeu_ps(quad + k * kLanes, kSecondBackLanes[k],
                            _mm512_permutexvar_ps(load(kSecondBackIndices[k]), field[q]));
    }
  }
}

__mmask16 less(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
__mmask16 greater(__m512 a, __m512 b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }

__mmask16 countAbove(__m512i count, int k) {
  return _mm512_cmpgt_epi32_mask(count, _mm512_set1_epi32(k));
}

// The samples of the group's pixels, in lane order.
struct Samples {
  __m512 x0, x1, x2;
};

[[gnu::always_inline]] inline Samples samplesOf(const FrameUpdate &f, int i) {
  const __m512 scale = _mm512_set1_ps(kSampleScale);
  return Samples{_mm512_mul_ps(scale, loadInLaneOrder(f.channel[0] + i)),
                 _mm512_mul_ps(scale, loadInLaneOrder(f.channel[1] + i)),
                 _mm512_mul_ps(scale, loadInLaneOrder(f.channel[2] + i))};
}

// A mode's differences from the sample (channel 0 scaled) and their squared
// distance.
struct Difference {
  __m512 d0, d1, d2, distance;
};

[[gnu::always_inline]] inline Difference differenceOf(const __m512 field[4], const Samples &s) {
  Difference d;
  d.d0 = _mm512_mul_ps(_mm512_set1_ps(kChannel0Scale), _mm512_sub_ps(field[1], s.x0));
  d.d1 = _mm512_sub_ps(field[2], s.x1);
  d.d2 = _mm512_sub_ps(field[3], s.x2);
  d.distance = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(d.d0, d.d0), _mm512_mul_ps(d.d1, d.d1)),
                             _mm512_mul_ps(d.d2, d.d2));
  return d;
}

struct Rates {
  __m512 alpha, decay;
};

[[gnu::always_inline]] inline Rates ratesOf(const FrameUpdate &f, int i) {
  Rates rates{_mm512_set1_ps(kFastRate), _mm512_set1_ps(kFastDecay)};
  std::uint64_t rateBytes[2];
  std::memcpy(rateBytes, f.rateMask + i, sizeof rateBytes);
  if ((rateBytes[0] | rateBytes[1]) != 0) {  // some pixels learn slowly
    const __mmask16 slow =
        _mm512_test_epi32_mask(loadBytesInLaneOrder(f.rateMask + i), _mm512_set1_epi32(0xFF));
    rates.alpha = _mm512_mask_blend_ps(slow, rates.alpha, _mm512_set1_ps(kSlowRate));
    rates.decay = _mm512_mask_blend_ps(slow, rates.decay, _mm512_set1_ps(kSlowDecay));
  }
  return rates;
}

// The matched mode of the `learned` lanes learns the sample (learnMatch, up
// to its move forward); returns its new weight.
[[gnu::always_inline]] inline __m512 learnMatch(__m512 field[4], __m512 weight, const Difference &d,
                                                const Rates &rates, __mmask16 learned,
                                                const Thresholds &limits) {
  const __m512 rho = _mm512_div_ps(rates.alpha, weight);
  const __m512 learnedWeight = _mm512_add_ps(
      _mm512_sub_ps(_mm512_mul_ps(weight, rates.decay), _mm512_set1_ps(kPrune)), rates.alpha);
  field[1] = _mm512_mask_sub_ps(field[1], learned, field[1], _mm512_mul_ps(rho, d.d0));
  field[2] = _mm512_mask_sub_ps(field[2], learned, field[2], _mm512_mul_ps(rho, d.d1));
  field[3] = _mm512_mask_sub_ps(field[3], learned, field[3], _mm512_mul_ps(rho, d.d2));
  const __m512 variance =
      _mm512_add_ps(field[0], _mm512_mul_ps(rho, _mm512_sub_ps(d.distance, field[0])));
  const __m512 floor = _mm512_set1_ps(kVarianceFloor);
  const __m512 ceiling = _mm512_set1_ps(limits.varianceCeiling);
  const __mmask16 belowFloor = less(variance, floor);
  const __mmask16 aboveCeiling = greater(variance, ceiling) & ~belowFloor;
  field[0] = _mm512_mask_mov_ps(field[0], learned, variance);
  field[0] = _mm512_mask_mov_ps(field[0], learned & aboveCeiling, ceiling);
  field[0] = _mm512_mask_mov_ps(field[0], learned & belowFloor, floor);
  return learnedWeight;
}

// Modes `first` .. 3 of the `learned` lanes, those still in use, only decay
// (decayMode): pruning lowers the count. Then the weights of the modes in
// use are divided by their total (normalise).
[[gnu::always_inline]] inline void decayAndNormalise(Records &r, __m512i &count, __m512 &total,
                                                     __mmask16 learned, int first,
                                                     const Rates &rates) {
  const __m512 prune = _mm512_set1_ps(kPrune);
  int modesInUse = first;  // in any of the learned pixels
  for (int k = first; k < kMaxModes; ++k) {
    const __mmask16 visited = learned & countAbove(count, k);
    if (visited == 0) {
      break;
    }
    modesInUse = k + 1;
    const __m512 old = r.weight[k];
    __m512 decayed = _mm512_sub_ps(_mm512_mul_ps(old, rates.decay), prune);
    const __mmask16 pruned = visited & less(decayed, prune);
    decayed = _mm512_mask_mov_ps(decayed, pruned, _mm512_setzero_ps());
    total = _mm512_mask_add_ps(total, visited, total, decayed);
    count = _mm512_mask_sub_epi32(count, pruned, count, _mm512_set1_epi32(1));
    r.weight[k] = _mm512_mask_mov_ps(old, visited, decayed);
  }
  for (int k = 0; k < modesInUse; ++k) {
    const __mmask16 inUse = learned & countAbove(count, k);
    r.weight[k] = _mm512_mask_div_ps(r.weight[k], inUse, r.weight[k], total);
  }
}

[[gnu::always_inline]] inline void storeCounts(const FrameUpdate &f, int i, __m512i count) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(f.counts + i),
                   _mm512_cvtepi32_epi8(_mm512_permutexvar_epi32(load(kLanePixels), count)));
}

// Writes the masks of the learned lanes, whose records are stored; returns
// the learned pixels as a bit mask (bit p for pixel i + p).
[[gnu::always_inline]] inline int classify(const FrameUpdate &f, int i, __mmask16 learned,
                                           __mmask16 background) {
  constexpr __mmask16 kAll = 0xFFFF;
  if (learned == kAll && background == kAll) {  // the common case, whatever the lane order
    std::memset(f.foreground + i, 0, kLanes);
    std::memset(f.shadow + i, 0, kLanes);
    return kAll;
  }
  const int learnedPixels = pixelsOf(learned);
  const int backgroundPixels = pixelsOf(background & learned);
  for (int p = 0; p < kLanes; ++p) {
    if ((learnedPixels & (1 << p)) == 0) {
      continue;
    }
    if (backgroundPixels & (1 << p)) {
      f.foreground[i + p] = 0;
      f.shadow[i + p] = 0;
    } else {
      classifyNonBackground(f, i + p, sampleAt(f, i + p));
    }
  }
  return learnedPixels;
}

// Learns those of pixels i .. i + 15 whose mode 0 matches; `matched` gets
// their lanes.
[[gnu::always_inline]] inline int updateFirstModes(const FrameUpdate &f, int i,
                                                   __mmask16 &matched) {
  BackgroundMode *modes = f.modes + static_cast<std::size_t>(i) * kMaxModes;
  __m512i count = loadBytesInLaneOrder(f.counts + i);
  Records r;
  takeApart(modes, r);
  const __m512 weight = r.weight[0];
  const Difference d = differenceOf(r.field, samplesOf(f, i));
  matched = countAbove(count, 0) &
            less(d.distance, _mm512_mul_ps(_mm512_set1_ps(kMatchFactor), r.field[0])) &
            greater(weight, _mm512_setzero_ps());
  if (matched == 0) {
    return 0;
  }
  // Nothing weighs before mode 0, so only the distance decides background.
  const __mmask16 background =
      less(d.distance, _mm512_mul_ps(_mm512_set1_ps(f.limits.background), r.field[0]));
  const Rates rates = ratesOf(f, i);
  __m512 weight0 = learnMatch(r.field, weight, d, rates, matched, f.limits);
  __m512 total = _mm512_add_ps(_mm512_setzero_ps(), weight0);
  r.weight[0] = _mm512_mask_mov_ps(weight, matched, weight0);
  decayAndNormalise(r, count, total, matched, 1, rates);
  putBack(modes, r);
  storeCounts(f, i, count);
  return classify(f, i, matched, background);
}

// Learns those of pixels i .. i + 15 outside `matched` whose mode 0 does not
// match and mode 1 does: mode 0 decays first (and may be pruned), mode 1
// learns and takes its place when it weighs no less. Rare enough (where
// objects move) to be a call of its own.
__attribute__((noinline)) int updateSecondModes(const FrameUpdate &f, int i, __mmask16 matched) {
  BackgroundMode *modes = f.modes + static_cast<std::size_t>(i) * kMaxModes;
  const __m512i counts = loadBytesInLaneOrder(f.counts + i);
  const __mmask16 candidates = static_cast<__mmask16>(~matched) & countAbove(counts, 1);
  if (candidates == 0) {
    return 0;
  }
  Records r;
  takeApart(modes, r);
  __m512 second[4];
  takeSecondFields(modes, second);
  const Samples s = samplesOf(f, i);
  const Rates rates = ratesOf(f, i);
  const __m512 prune = _mm512_set1_ps(kPrune);

  // Mode 0: background test with nothing before it, no match, decay.
  const Difference d0 = differenceOf(r.field, s);
  __mmask16 background =
      less(d0.distance, _mm512_mul_ps(_mm512_set1_ps(f.limits.background), r.field[0]));
  __m512 weight0 = _mm512_sub_ps(_mm512_mul_ps(r.weight[0], rates.decay), prune);
  const __mmask16 pruned0 = less(weight0, prune);
  weight0 = _mm512_mask_mov_ps(weight0, pruned0, _mm512_setzero_ps());
  __m512i count = _mm512_mask_sub_epi32(counts, pruned0, counts, _mm512_set1_epi32(1));
  __m512 total = _mm512_add_ps(_mm512_setzero_ps(), weight0);

  // Mode 1, if still in use: background test, then the match.
  const __mmask16 visited = countAbove(count, 1);
  const Difference d1 = differenceOf(second, s);
  background |= visited & less(total, _mm512_set1_ps(kBackgroundWeightLimit)) &
                less(d1.distance, _mm512_mul_ps(_mm512_set1_ps(f.limits.background), second[0]));
  const __m512 weight = r.weight[1];
  const __mmask16 learned =
      candidates & visited &
      less(d1.distance, _mm512_mul_ps(_mm512_set1_ps(kMatchFactor), second[0])) &
      greater(weight, _mm512_setzero_ps());
  if (learned == 0) {
    return 0;
  }
  const __m512 weight1 = learnMatch(second, weight, d1, rates, learned, f.limits);
  total = _mm512_mask_add_ps(total, learned, total, weight1);
  // Mode 1 moves in front of mode 0 unless mode 0 weighs more.
  const __mmask16 swapped = learned & _mm512_cmp_ps_mask(weight0, weight1, _CMP_LE_OQ);
  r.weight[0] = _mm512_mask_mov_ps(r.weight[0], learned, weight0);
  r.weight[1] = _mm512_mask_mov_ps(r.weight[1], learned, weight1);
  decayAndNormalise(r, count, total, learned, 2, rates);
  for (int k = 0; k < 4; ++k) {
    const __m512 first = r.field[k];
    r.field[k] = _mm512_mask_mov_ps(first, swapped, second[k]);
    second[k] = _mm512_mask_mov_ps(second[k], swapped, first);
  }
  const __m512 firstWeight = r.weight[0];
  r.weight[0] = _mm512_mask_mov_ps(firstWeight, swapped, r.weight[1]);
  r.weight[1] = _mm512_mask_mov_ps(r.weight[1], swapped, firstWeight);
  putBack(modes, r);
  putSecondFields(modes, second);
  storeCounts(f, i, _mm512_mask_mov_epi32(counts, learned, count));
  return classify(f, i, learned, background);
}

// Learns those of pixels i .. i + 15 whose mode 0 or, failing that, mode 1
// matches.
int updateGroup(const FrameUpdate &f, int i) {
  __mmask16 matched;
  const int learned = updateFirstModes(f, i, matched);
  if (matched == 0xFFFF) {
    return learned;
  }
  return learned | updateSecondModes(f, i, matched);
}

}  // namespace

int updateGroups(const FrameUpdate &f, float &brightnessSum) {
  return runGroups<kGroup, kWidePrefetchAhead, true>(f, updateGroup, brightnessSum);
}

}  // namespace pixsift::gmm::avx512
