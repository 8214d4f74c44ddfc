// The background model's grouped path for baseline x86-64: four neighbouring
// pixels at once in SSE2 registers, for the common case in which a pixel's
// heaviest mode matches its sample.
#include "background_gmm_internal.h"

#include <emmintrin.h>
#include <cstdint>
#include <cstring>

namespace pixsift::gmm::baseline {
namespace {

constexpr int kBatch = kGroup;

__m128 select(__m128 mask, __m128 yes, __m128 no) {
  return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

__m128i loadBytesAsInts(const unsigned char *bytes) {
  std::uint32_t packed;
  std::memcpy(&packed, bytes, sizeof packed);
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(packed)), zero);
  return _mm_unpacklo_epi16(words, zero);
}

void storeIntsAsBytes(unsigned char *bytes, __m128i values) {
  const __m128i words = _mm_packs_epi32(values, values);
  const std::uint32_t packed =
      static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  std::memcpy(bytes, &packed, sizeof packed);
}

// Weight of mode k of each of the four pixels.
__m128 loadWeights(const BackgroundMode *modes, int k) {
  return _mm_setr_ps(modes[k].weight, modes[kMaxModes + k].weight, modes[2 * kMaxModes + k].weight,
                     modes[3 * kMaxModes + k].weight);
}

void storeWeights(BackgroundMode *modes, int k, __m128 weights) {
  alignas(16) float lanes[kBatch];
  _mm_store_ps(lanes, weights);
  for (int p = 0; p < kBatch; ++p) {
    modes[p * kMaxModes + k].weight = lanes[p];
  }
}

// Learns those of pixels i .. i + 3 whose mode 0 matches (and hands out
// their new channel-0 means when asked).
int updateGroup(const FrameUpdate &f, int i) {
  BackgroundMode *modes = f.modes + static_cast<std::size_t>(i) * kMaxModes;
  __m128i count = loadBytesAsInts(f.counts + i);
  // Mode 0 of the four pixels, one pixel per register (variance and the
  // three means), transposed into one field per register.
  __m128 variance = _mm_loadu_ps(&modes[0].variance);
  __m128 mean0 = _mm_loadu_ps(&modes[kMaxModes].variance);
  __m128 mean1 = _mm_loadu_ps(&modes[2 * kMaxModes].variance);
  __m128 mean2 = _mm_loadu_ps(&modes[3 * kMaxModes].variance);
  _MM_TRANSPOSE4_PS(variance, mean0, mean1, mean2);
  const __m128 weight = loadWeights(modes, 0);

  const __m128 scale = _mm_set1_ps(kSampleScale);
  const __m128 x0 = _mm_mul_ps(scale, _mm_loadu_ps(f.channel[0] + i));
  const __m128 x1 = _mm_mul_ps(scale, _mm_loadu_ps(f.channel[1] + i));
  const __m128 x2 = _mm_mul_ps(scale, _mm_loadu_ps(f.channel[2] + i));
  const __m128 d0 = _mm_mul_ps(_mm_set1_ps(kChannel0Scale), _mm_sub_ps(mean0, x0));
  const __m128 d1 = _mm_sub_ps(mean1, x1);
  const __m128 d2 = _mm_sub_ps(mean2, x2);
  const __m128 distance =
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(d0, d0), _mm_mul_ps(d1, d1)), _mm_mul_ps(d2, d2));
  const __m128 hasModes = _mm_castsi128_ps(_mm_cmpgt_epi32(count, _mm_setzero_si128()));
  const __m128 matched = _mm_and_ps(
      hasModes, _mm_and_ps(_mm_cmplt_ps(distance, _mm_mul_ps(_mm_set1_ps(kMatchFactor), variance)),
                           _mm_cmpgt_ps(weight, _mm_setzero_ps())));
  const int matchedLanes = _mm_movemask_ps(matched);
  if (matchedLanes == 0) {
    return 0;
  }
  // Nothing weighs before mode 0, so only the distance decides background.
  const __m128 background =
      _mm_cmplt_ps(distance, _mm_mul_ps(_mm_set1_ps(f.limits.background), variance));

  __m128 alpha = _mm_set1_ps(kFastRate);
  __m128 decay = _mm_set1_ps(kFastDecay);
  std::uint32_t rateBytes;
  std::memcpy(&rateBytes, f.rateMask + i, sizeof rateBytes);
  if (rateBytes != 0) {  // some pixels learn slowly
    const __m128 fast =
        _mm_castsi128_ps(_mm_cmpeq_epi32(loadBytesAsInts(f.rateMask + i), _mm_setzero_si128()));
    alpha = select(fast, alpha, _mm_set1_ps(kSlowRate));
    decay = select(fast, decay, _mm_set1_ps(kSlowDecay));
  }
  const __m128 prune = _mm_set1_ps(kPrune);

  // Mode 0 learns the sample (learnMatch).
  const __m128 rho = _mm_div_ps(alpha, weight);
  const __m128 weight0 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(weight, decay), prune), alpha);
  mean0 = _mm_sub_ps(mean0, _mm_mul_ps(rho, d0));
  mean1 = _mm_sub_ps(mean1, _mm_mul_ps(rho, d1));
  mean2 = _mm_sub_ps(mean2, _mm_mul_ps(rho, d2));
  variance = _mm_add_ps(variance, _mm_mul_ps(rho, _mm_sub_ps(distance, variance)));
  const __m128 floor = _mm_set1_ps(kVarianceFloor);
  const __m128 ceiling = _mm_set1_ps(f.limits.varianceCeiling);
  const __m128 belowFloor = _mm_cmplt_ps(variance, floor);
  variance = select(belowFloor, floor, select(_mm_cmpgt_ps(variance, ceiling), ceiling, variance));
  __m128 total = _mm_add_ps(_mm_setzero_ps(), weight0);

  // The other modes in use decay (decayMode), pruning lowers the count.
  __m128 weights[kMaxModes] = {select(matched, weight0, weight)};
  int modesInUse = 1;  // in any of the matched pixels
  for (int k = 1; k < kMaxModes; ++k) {
    const __m128 visited =
        _mm_and_ps(matched, _mm_castsi128_ps(_mm_cmpgt_epi32(count, _mm_set1_epi32(k))));
    if (_mm_movemask_ps(visited) == 0) {
      break;
    }
    modesInUse = k + 1;
    const __m128 old = loadWeights(modes, k);
    __m128 decayed = _mm_sub_ps(_mm_mul_ps(old, decay), prune);
    const __m128 pruned = _mm_and_ps(visited, _mm_cmplt_ps(decayed, prune));
    decayed = _mm_andnot_ps(pruned, decayed);
    total = _mm_add_ps(total, _mm_and_ps(visited, decayed));
    count = _mm_add_epi32(count, _mm_castps_si128(pruned));  // -1 where pruned
    weights[k] = select(visited, decayed, old);
  }
  // Normalise the modes still in use (normalise).
  for (int k = 0; k < modesInUse; ++k) {
    const __m128 inUse =
        _mm_and_ps(matched, _mm_castsi128_ps(_mm_cmpgt_epi32(count, _mm_set1_epi32(k))));
    storeWeights(modes, k, select(inUse, _mm_div_ps(weights[k], total), weights[k]));
  }
  storeIntsAsBytes(f.counts + i, count);

  if (f.background != nullptr) {
    _mm_storeu_ps(f.background + i, mean0);
  }
  _MM_TRANSPOSE4_PS(variance, mean0, mean1, mean2);
  const __m128 fields[kBatch] = {variance, mean0, mean1, mean2};  // one pixel each
  const int backgroundLanes = _mm_movemask_ps(_mm_and_ps(matched, background));
  if (matchedLanes == 0xF && backgroundLanes == 0xF) {
    for (int p = 0; p < kBatch; ++p) {
      _mm_storeu_ps(&modes[p * kMaxModes].variance, fields[p]);
    }
    std::memset(f.foreground + i, 0, kBatch);
    std::memset(f.shadow + i, 0, kBatch);
    return matchedLanes;
  }
  for (int p = 0; p < kBatch; ++p) {
    if ((matchedLanes & (1 << p)) == 0) {
      continue;
    }
    _mm_storeu_ps(&modes[p * kMaxModes].variance, fields[p]);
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

}  // namespace pixsift::gmm::baseline
