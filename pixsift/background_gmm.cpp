// Adaptive per-pixel Gaussian-mixture background model with shadow detection.
//
// Each pixel keeps up to four modes (variance, three means, weight) sorted by
// weight. Every frame a pixel's modes are visited once: the first mode close
// enough to the sample is updated and moved forward, the others decay and are
// pruned when their weight runs out; a sample that fits no mode adds one. All
// arithmetic is single precision, in the order written.
#include "allocation.h"
#include "pixsift.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define PIXSIFT_GMM_BATCH 1
#else
#define PIXSIFT_GMM_BATCH 0
#endif

namespace {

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

// Moves modes[pos] forward while the mode before it weighs no more than
// `weight`; the modes it passes keep their order.
int moveForward(BackgroundMode* modes, int pos, float weight) {
    if (pos == 0 || modes[pos - 1].weight > weight) {
        return pos;
    }
    const BackgroundMode moving = modes[pos];
    while (pos > 0 && modes[pos - 1].weight <= weight) {
        modes[pos] = modes[pos - 1];
        --pos;
    }
    modes[pos] = moving;
    return pos;
}

// Updates the matched mode k (mean, variance, weight), sorts it forward and
// returns its new weight.
float learnMatch(BackgroundMode* modes, int k, const Rate& rate, float d0, float d1, float d2,
                float distance, float ceiling) {
    BackgroundMode& mode = modes[k];
    const float rho = rate.alpha / mode.weight;
    const float weight = mode.weight * rate.decay - kPrune + rate.alpha;
    mode.mean[0] -= rho * d0;
    mode.mean[1] -= rho * d1;
    mode.mean[2] -= rho * d2;
    float variance = mode.variance + rho * (distance - mode.variance);
    if (variance < kVarianceFloor) {
        variance = kVarianceFloor;
    } else if (variance > ceiling) {
        variance = ceiling;
    }
    mode.variance = variance;
    mode.weight = weight;
    moveForward(modes, k, weight);
    return weight;
}

// Adds a mode equal to the sample (replacing the last one when all four are
// in use) and returns the new mode count.
int addMode(BackgroundMode* modes, int n, const Sample& s, const Rate& rate, float variance) {
    const int slot = n < kMaxModes ? n++ : kMaxModes - 1;
    float weight = 1.0f;
    if (n > 1) {
        weight = rate.alpha;
        for (int j = 0; j < n - 1; ++j) {
            modes[j].weight *= rate.decay;
        }
    }
    modes[slot] = BackgroundMode{variance, {s.x0, s.x1, s.x2}, weight};
    moveForward(modes, slot, weight);
    return n;
}

// Shadow: darker than the heaviest mode by a ratio strictly inside
// (0.75, 0.95) with both colour channels close to it.
bool isShadow(const BackgroundMode& heaviest, const Sample& s) {
    const float m0 = heaviest.mean[0];
    if (m0 == 0.0f) {
        return false;
    }
    const float ratio = s.x0 / m0;
    if (ratio <= kShadowRatioLow || ratio >= kShadowRatioHigh) {
        return false;
    }
    return std::fabs(s.x1 - heaviest.mean[1]) < kShadowColourTolerance &&
           std::fabs(s.x2 - heaviest.mean[2]) < kShadowColourTolerance;
}

// A mode that did not match only decays; when its weight runs out it is
// pruned in place (weight 0) and the last mode in use drops out (n shrinks).
float decayMode(BackgroundMode& mode, const Rate& rate, int& n) {
    float weight = mode.weight * rate.decay - kPrune;
    if (weight < kPrune) {
        weight = 0.0f;
        --n;
    }
    mode.weight = weight;
    return weight;
}

// Divides the weights of the modes in use by their total. Spelled out: with
// at most four modes, plain divisions beat the compiler's gathered vectors.
void normalise(BackgroundMode* modes, int n, float total) {
    switch (n) {
        case 4:
            modes[3].weight /= total;
            [[fallthrough]];
        case 3:
            modes[2].weight /= total;
            [[fallthrough]];
        case 2:
            modes[1].weight /= total;
            [[fallthrough]];
        case 1:
            modes[0].weight /= total;
            break;
        default:
            break;
    }
}

// Learns one sample for one pixel; returns true when the pixel is background.
bool updatePixel(BackgroundMode* modes, unsigned char& modeCount, const Sample& s,
                 const Rate& rate, const Thresholds& limits) {
    int n = modeCount;
    bool matched = false;
    bool background = false;
    float total = 0.0f;
    int k = 0;
    // Until a mode matches: background test, match test, else decay.
    for (; k < n && !matched; ++k) {
        BackgroundMode& mode = modes[k];
        const float d0 = kChannel0Scale * (mode.mean[0] - s.x0);
        const float d1 = mode.mean[1] - s.x1;
        const float d2 = mode.mean[2] - s.x2;
        const float distance = d0 * d0 + d1 * d1 + d2 * d2;
        if (total < kBackgroundWeightLimit && distance < limits.background * mode.variance) {
            background = true;
        }
        // A pruned mode (weight 0) can still sit among the modes in use;
        // it must never match, or rho = alpha / 0 would poison the means.
        if (distance < kMatchFactor * mode.variance && mode.weight > 0.0f) {
            total += learnMatch(modes, k, rate, d0, d1, d2, distance, limits.varianceCeiling);
            matched = true;
        } else {
            total += decayMode(mode, rate, n);
        }
    }
    // After the match the remaining modes only decay.
    for (; k < n; ++k) {
        total += decayMode(modes[k], rate, n);
    }
    normalise(modes, n, total);
    if (!matched) {
        n = addMode(modes, n, s, rate, limits.variance);
    }
    modeCount = static_cast<unsigned char>(n);
    return background;
}

// The arrays and limits of one update call.
struct FrameUpdate {
    BackgroundMode* modes;
    unsigned char* counts;
    const unsigned char* rateMask;
    const float* channel[3];
    unsigned char* foreground;
    unsigned char* shadow;
    Thresholds limits;
};

constexpr Rate kRates[2] = {{kFastRate, kFastDecay}, {kSlowRate, kSlowDecay}};

Sample sampleAt(const FrameUpdate& f, int i) {
    return Sample{kSampleScale * f.channel[0][i], kSampleScale * f.channel[1][i],
                  kSampleScale * f.channel[2][i]};
}

// Writes the masks of a pixel that is not background: shadow or foreground.
void classifyNonBackground(const FrameUpdate& f, int i, const Sample& s) {
    const bool shadow = isShadow(f.modes[static_cast<std::size_t>(i) * kMaxModes], s);
    f.foreground[i] = shadow ? 0 : 1;
    f.shadow[i] = shadow ? 1 : 0;
}

void updateOne(const FrameUpdate& f, int i) {
    const Sample s = sampleAt(f, i);
    const Rate& rate = kRates[f.rateMask[i] != 0];
    if (updatePixel(f.modes + static_cast<std::size_t>(i) * kMaxModes, f.counts[i], s, rate,
                    f.limits)) {
        f.foreground[i] = 0;
        f.shadow[i] = 0;
    } else {
        classifyNonBackground(f, i, s);
    }
}

#if PIXSIFT_GMM_BATCH
// Four neighbouring pixels at once, for the common case in which a pixel's
// heaviest mode matches its sample; the other pixels of the four take the
// pixel-by-pixel path. The vector lanes do exactly the single-precision
// operations of updatePixel, in the same order, so the results are bit for
// bit those of the pixel-by-pixel path.

constexpr int kBatch = 4;

__m128 select(__m128 mask, __m128 yes, __m128 no) {
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}

__m128i loadBytesAsInts(const unsigned char* bytes) {
    std::uint32_t packed;
    std::memcpy(&packed, bytes, sizeof packed);
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(packed)), zero);
    return _mm_unpacklo_epi16(words, zero);
}

void storeIntsAsBytes(unsigned char* bytes, __m128i values) {
    const __m128i words = _mm_packs_epi32(values, values);
    const std::uint32_t packed =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    std::memcpy(bytes, &packed, sizeof packed);
}

// Weight of mode k of each of the four pixels.
__m128 loadWeights(const BackgroundMode* modes, int k) {
    return _mm_setr_ps(modes[k].weight, modes[kMaxModes + k].weight,
                       modes[2 * kMaxModes + k].weight, modes[3 * kMaxModes + k].weight);
}

void storeWeights(BackgroundMode* modes, int k, __m128 weights) {
    alignas(16) float lanes[kBatch];
    _mm_store_ps(lanes, weights);
    for (int p = 0; p < kBatch; ++p) {
        modes[p * kMaxModes + k].weight = lanes[p];
    }
}

// Learns those of pixels i .. i + 3 whose mode 0 matches; returns them as a
// bit mask (bit p for pixel i + p). The other pixels are left unchanged.
int updateBatch(const FrameUpdate& f, int i) {
    BackgroundMode* modes = f.modes + static_cast<std::size_t>(i) * kMaxModes;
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
    const __m128 distance = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d0, d0), _mm_mul_ps(d1, d1)),
                                       _mm_mul_ps(d2, d2));
    const __m128 hasModes = _mm_castsi128_ps(_mm_cmpgt_epi32(count, _mm_setzero_si128()));
    const __m128 matched = _mm_and_ps(
        hasModes,
        _mm_and_ps(_mm_cmplt_ps(distance, _mm_mul_ps(_mm_set1_ps(kMatchFactor), variance)),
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
        const __m128 fast = _mm_castsi128_ps(
            _mm_cmpeq_epi32(loadBytesAsInts(f.rateMask + i), _mm_setzero_si128()));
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
    variance = select(belowFloor, floor,
                      select(_mm_cmpgt_ps(variance, ceiling), ceiling, variance));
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
#endif

// Dark scenes get a tighter background test and smaller new-mode variances.
void deriveThresholds(PixelBackgroundModel* model, float brightnessSum) {
    float threshold = kDefaultThreshold;
    float variance = kDefaultVariance;
    if (model->pixelCount > 0) {
        const float mean = brightnessSum / static_cast<float>(model->pixelCount);
        if (mean < 0.12f) {
            threshold = 8.0f;
            variance = 5.0f;
        } else if (mean < 0.4f) {
            threshold = 8.0f + (mean - 0.12f) * 28.571428f;
            variance = 5.0f + (mean - 0.12f) * 21.428572f;
        }
    }
    model->backgroundThreshold = threshold;
    model->initialVariance = variance;
}

}  // namespace

extern "C" {

PIXSIFT_API PixelBackgroundModel* cvCreatePixelBackgroundGMM(int width, int height) {
    if (width < 0 || height < 0) {
        return nullptr;
    }
    const long long pixels = static_cast<long long>(width) * height;
    if (pixels > INT_MAX) {
        return nullptr;
    }
    auto* model = static_cast<PixelBackgroundModel*>(pixsift::allocate(sizeof(PixelBackgroundModel)));
    if (model == nullptr) {
        return nullptr;
    }
    // At least one element each, so that a 0-pixel model owns real blocks.
    const std::size_t elements = pixels > 0 ? static_cast<std::size_t>(pixels) : 1;
    // Zeroed, so that the batch path never reads indeterminate slots.
    model->modes = static_cast<BackgroundMode*>(
        pixsift::allocateZeroed(elements * kMaxModes, sizeof(BackgroundMode)));
    model->modeCounts = model->modes == nullptr
                            ? nullptr
                            : static_cast<unsigned char*>(pixsift::allocateZeroed(elements, 1));
    if (model->modeCounts == nullptr) {
        cvReleasePixelBackgroundGMM(&model);
        return nullptr;
    }
    model->backgroundThreshold = kDefaultThreshold;
    model->initialVariance = kDefaultVariance;
    model->width = width;
    model->height = height;
    model->pixelCount = static_cast<int>(pixels);
    return model;
}

PIXSIFT_API void cvReleasePixelBackgroundGMM(PixelBackgroundModel** model) {
    if (model == nullptr || *model == nullptr) {
        return;
    }
    pixsift::release((*model)->modes);
    pixsift::release((*model)->modeCounts);
    pixsift::release(*model);
    *model = nullptr;
}

PIXSIFT_API void cvSetPixelBackgroundGMM(PixelBackgroundModel* model, const float* channel0,
                                         const float* channel1, const float* channel2) {
    const float variance = model->initialVariance;
    for (int i = 0; i < model->pixelCount; ++i) {
        model->modes[static_cast<std::size_t>(i) * kMaxModes] = BackgroundMode{
            variance,
            {kSampleScale * channel0[i], kSampleScale * channel1[i], kSampleScale * channel2[i]},
            1.0f};
        model->modeCounts[i] = 1;
    }
}

PIXSIFT_API void cvUpdatePixelBackgroundGMM(PixelBackgroundModel* model,
                                            const unsigned char* rateMask, const float* channel0,
                                            const float* channel1, const float* channel2,
                                            unsigned char* foregroundMask,
                                            unsigned char* shadowMask) {
    const FrameUpdate frame{model->modes,
                            model->modeCounts,
                            rateMask,
                            {channel0, channel1, channel2},
                            foregroundMask,
                            shadowMask,
                            {model->backgroundThreshold, model->initialVariance,
                             kVarianceCeilingFactor * model->initialVariance}};
    const int pixels = model->pixelCount;
    float brightnessSum = 0.0f;
    int i = 0;
#if PIXSIFT_GMM_BATCH
    for (; i + kBatch <= pixels; i += kBatch) {
        const int learned = updateBatch(frame, i);
        for (int p = 0; p < kBatch; ++p) {
            if ((learned & (1 << p)) == 0) {
                updateOne(frame, i + p);
            }
        }
        for (int j = i; j < i + kBatch; ++j) {
            brightnessSum += channel0[j];
        }
    }
#endif
    for (; i < pixels; ++i) {
        updateOne(frame, i);
        brightnessSum += channel0[i];
    }
    deriveThresholds(model, brightnessSum);
}

}  // extern "C"
