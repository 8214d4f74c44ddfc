// The background model's grouped path for AVX2: eight neighbouring pixels at
// once, for the common case in which a pixel's heaviest mode matches its
// sample. Lane for lane the same operations as the SSE2 group and the
// pixel-by-pixel path (no FMA: this file is built without it).
#include "background_gmm_internal.h"

#include <immintrin.h>
#include <cstdint>
#include <cstring>

namespace pixsift::gmm::avx2 {
namespace {

constexpr int kLanes = kGroup;

__m256 select(__m256 mask, __m256 yes, __m256 no) { return _mm256_blendv_ps(no, yes, mask); }

__m256i loadBytesAsInts(const unsigned char *bytes) {
  std::uint64_t packed;
  std::memcpy(&packed, bytes, sizeof packed);
  return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(packed)));
}

void storeIntsAsBytes(unsigned char *bytes, __m256i values) {
  // 0..4 per lane: pack to words, then to bytes, lanes kept in order.
  const __m128i words =
      _mm_packs_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
  const std::uint64_t packed =
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(words, words)));
  std::memcpy(bytes, &packed, sizeof packed);
}

// Offsets in floats of mode k's weight for each of the eight pixels.
__m256i weightOffsets(int k) {
  constexpr int record = kMaxModes * static_cast<int>(sizeof(BackgroundMode) / sizeof(float));
  const int first = k * static_cast<int>(sizeof(BackgroundMode) / sizeof(float)) + 4;
  return _mm256_add_epi32(
      _mm256_set1_epi32(first),
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(record)));
}

__m256 loadWeights(const BackgroundMode *modes, int k) {
  return _mm256_i32gather_ps(reinterpret_cast<const float *>(modes), weightOffsets(k), 4);
}

void storeWeights(BackgroundMode *modes, int k, __m256 weights) {
  alignas(32) float lanes[kLanes];
  _mm256_store_ps(lanes, weights);
  for (int p = 0; p < kLanes; ++p) {
    modes[p * kMaxModes + k].weight = lanes[p];
  }
}

// Transposes four registers of two pixels each (pixel p in the low half, p + 4
// in the high half; variance and three means) into one field per register,
// lanes in pixel order; the same call transposes back.
void transpose(__m256 &r0, __m256 &r1, __m256 &r2, __m256 &r3) {
  const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
  const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
  const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
  const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
  r0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  r1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  r2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  r3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

__m256 loadPair(const BackgroundMode *modes, int p) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&modes[p * kMaxModes].variance)),
                              _mm_loadu_ps(&modes[(p + 4) * kMaxModes].variance), 1);
}

void storePair(BackgroundMode *modes, int p, __m256 fields, int lanes) {
  if (lanes & (1 << p)) {
    _mm_storeu_ps(&modes[p * kMaxModes].variance, _mm256_castps256_ps128(fields));
  }
  if (lanes & (1 << (p + 4))) {
    _mm_storeu_ps(&modes[(p + 4) * kMaxModes].variance, _mm256_extractf128_ps(fields, 1));
  }
}

__m256 less(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
__m256 greater(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }

// Learns those of pixels i .. i + 7 whose mode 0 matches (and hands out
// their new channel-0 means when asked).
int updateGroup(const FrameUpdate &f, int i) {
  BackgroundMode *modes = f.modes + static_cast<std::size_t>(i) * kMaxModes;
  __m256i count = loadBytesAsInts(f.counts + i);
  __m256 variance = loadPair(modes, 0);
  __m256 mean0 = loadPair(modes, 1);
  __m256 mean1 = loadPair(modes, 2);
  __m256 mean2 = loadPair(modes, 3);
  transpose(variance, mean0, mean1, mean2);
  const __m256 weight = loadWeights(modes, 0);

  const __m256 scale = _mm256_set1_ps(kSampleScale);
  const __m256 x0 = _mm256_mul_ps(scale, _mm256_loadu_ps(f.channel[0] + i));
  const __m256 x1 = _mm256_mul_ps(scale, _mm256_loadu_ps(f.channel[1] + i));
  const __m256 x2 = _mm256_mul_ps(scale, _mm256_loadu_ps(f.channel[2] + i));
  const __m256 d0 = _mm256_mul_ps(_mm256_set1_ps(kChannel0Scale), _mm256_sub_ps(mean0, x0));
  const __m256 d1 = _mm256_sub_ps(mean1, x1);
  const __m256 d2 = _mm256_sub_ps(mean2, x2);
  const __m256 distance = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(d0, d0), _mm256_mul_ps(d1, d1)),
                                        _mm256_mul_ps(d2, d2));
  const __m256 hasModes = _mm256_castsi256_ps(_mm256_cmpgt_epi32(count, _mm256_setzero_si256()));
  const __m256 matched = _mm256_and_ps(
      hasModes, _mm256_and_ps(less(distance, _mm256_mul_ps(_mm256_set1_ps(kMatchFactor), variance)),
                              greater(weight, _mm256_setzero_ps())));
  const int matchedLanes = _mm256_movemask_ps(matched);
  if (matchedLanes == 0) {
    return 0;
  }
  // Nothing weighs before mode 0, so only the distance decides background.
  const __m256 background =
      less(distance, _mm256_mul_ps(_mm256_set1_ps(f.limits.background), variance));

  __m256 alpha = _mm256_set1_ps(kFastRate);
  __m256 decay = _mm256_set1_ps(kFastDecay);
  std::uint64_t rateBytes;
  std::memcpy(&rateBytes, f.rateMask + i, sizeof rateBytes);
  if (rateBytes != 0) {  // some pixels learn slowly
    const __m256 fast = _mm256_castsi256_ps(
        _mm256_cmpeq_epi32(loadBytesAsInts(f.rateMask + i), _mm256_setzero_si256()));
    alpha = select(fast, alpha, _mm256_set1_ps(kSlowRate));
    decay = select(fast, decay, _mm256_set1_ps(kSlowDecay));
  }
  const __m256 prune = _mm256_set1_ps(kPrune);

  // Mode 0 learns the sample (learnMatch).
  const __m256 rho = _mm256_div_ps(alpha, weight);
  const __m256 weight0 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(weight, decay), prune), alpha);
  mean0 = _mm256_sub_ps(mean0, _mm256_mul_ps(rho, d0));
  mean1 = _mm256_sub_ps(mean1, _mm256_mul_ps(rho, d1));
  mean2 = _mm256_sub_ps(mean2, _mm256_mul_ps(rho, d2));
  variance = _mm256_add_ps(variance, _mm256_mul_ps(rho, _mm256_sub_ps(distance, variance)));
  const __m256 floor = _mm256_set1_ps(kVarianceFloor);
  const __m256 ceiling = _mm256_set1_ps(f.limits.varianceCeiling);
  variance =
      select(less(variance, floor), floor, select(greater(variance, ceiling), ceiling, variance));
  __m256 total = _mm256_add_ps(_mm256_setzero_ps(), weight0);

  // The other modes in use decay (decayMode), pruning lowers the count.
  __m256 weights[kMaxModes] = {select(matched, weight0, weight)};
  int modesInUse = 1;  // in any of the matched pixels
  for (int k = 1; k < kMaxModes; ++k) {
    const __m256 visited = _mm256_and_ps(
        matched, _mm256_castsi256_ps(_mm256_cmpgt_epi32(count, _mm256_set1_epi32(k))));
    if (_mm256_movemask_ps(visited) == 0) {
      break;
    }
    modesInUse = k + 1;
    const __m256 old = loadWeights(modes, k);
    __m256 decayed = _mm256_sub_ps(_mm256_mul_ps(old, decay), prune);
    const __m256 pruned = _mm256_and_ps(visited, less(decayed, prune));
    decayed = _mm256_andnot_ps(pruned, decayed);
    total = _mm256_add_ps(total, _mm256_and_ps(visited, decayed));
    count = _mm256_add_epi32(count, _mm256_castps_si256(pruned));  // -1 where pruned
    weights[k] = select(visited, decayed, old);
  }
  // Normalise the modes still in use (normalise).
  for (int k = 0; k < modesInUse; ++k) {
    const __m256 inUse = _mm256_and_ps(
        matched, _mm256_castsi256_ps(_mm256_cmpgt_epi32(count, _mm256_set1_epi32(k))));
    storeWeights(modes, k, select(inUse, _mm256_div_ps(weights[k], total), weights[k]));
  }
  storeIntsAsBytes(f.counts + i, count);

  if (f.background != nullptr) {
    _mm256_storeu_ps(f.background + i, mean0);
  }
  transpose(variance, mean0, mean1, mean2);
  const __m256 pairs[4] = {variance, mean0, mean1, mean2};  // pixels p and p + 4
  for (int p = 0; p < 4; ++p) {
    storePair(modes, p, pairs[p], matchedLanes);
  }
  const int backgroundLanes = _mm256_movemask_ps(_mm256_and_ps(matched, background));
  if (matchedLanes == 0xFF && backgroundLanes == 0xFF) {
    std::memset(f.foreground + i, 0, kLanes);
    std::memset(f.shadow + i, 0, kLanes);
    return matchedLanes;
  }
  for (int p = 0; p < kLanes; ++p) {
    if ((matchedLanes & (1 << p)) == 0) {
      continue;
    }
    if (backgroundLanes & (1 << p)) {
      f.foreground[i + p] = 0;
      f.shadow[i + p] = 0;
    } else {
      classifyNonBackground(f, i + p, sampleAt(f, i + p));
    }
  }
  return matchedLanes;
}

}  // namespace

int updateGroups(const FrameUpdate &f, float &brightnessSum) {
  return runGroups<kGroup, kPrefetchAhead, false, true>(f, updateGroup, brightnessSum);
}

}  // namespace pixsift::gmm::avx2
