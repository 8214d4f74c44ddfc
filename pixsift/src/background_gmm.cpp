// Adaptive per-pixel Gaussian-mixture background model with shadow detection.
//
// Each pixel keeps up to four modes (variance, three means, weight) sorted by
// weight. Every frame a pixel's modes are visited once: the first mode close
// enough to the sample is updated and moved forward, the others decay and are
// pruned when their weight runs out; a sample that fits no mode adds one. All
// arithmetic is single precision, in the order written.
#include "allocation.h"
#include "background_gmm_internal.h"
#include "cpu_path.h"
#include "pixsift.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

using namespace pixsift::gmm;

// Moves modes[pos] forward while the mode before it weighs no more than
// `weight`; the modes it passes keep their order.
int moveForward(BackgroundMode *modes, int pos, float weight) {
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
float learnMatch(BackgroundMode *modes, int k, const Rate &rate, float d0, float d1, float d2,
                 float distance, float ceiling) {
  BackgroundMode &mode = modes[k];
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
int addMode(BackgroundMode *modes, int n, const Sample &s, const Rate &rate, float variance) {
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

// A mode that did not match only decays; when its weight runs out it is
// pruned in place (weight 0) and the last mode in use drops out (n shrinks).
float decayMode(BackgroundMode &mode, const Rate &rate, int &n) {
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
void normalise(BackgroundMode *modes, int n, float total) {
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
bool updatePixel(BackgroundMode *modes, unsigned char &modeCount, const Sample &s, const Rate &rate,
                 const Thresholds &limits) {
  int n = modeCount;
  bool matched = false;
  bool background = false;
  float total = 0.0f;
  int k = 0;
  // Until a mode matches: background test, match test, else decay.
  for (; k < n && !matched; ++k) {
    BackgroundMode &mode = modes[k];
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

// Dark scenes get a tighter background test and smaller new-mode variances.
void deriveThresholds(PixelBackgroundModel *model, float brightnessSum) {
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

namespace pixsift::gmm {

void updateOne(const FrameUpdate &f, int i) {
  const Sample s = sampleAt(f, i);
  const Rate &rate = kRates[f.rateMask[i] != 0];
  if (updatePixel(f.modes + static_cast<std::size_t>(i) * kMaxModes, f.counts[i], s, rate,
                  f.limits)) {
    f.foreground[i] = 0;
    f.shadow[i] = 0;
  } else {
    classifyNonBackground(f, i, s);
  }
}

}  // namespace pixsift::gmm

extern "C" {

PIXSIFT_API PixelBackgroundModel *cvCreatePixelBackgroundGMM(int width, int height) {
  if (width < 0 || height < 0) {
    return nullptr;
  }
  const long long pixels = static_cast<long long>(width) * height;
  if (pixels > INT_MAX) {
    return nullptr;
  }
  auto *model =
      static_cast<PixelBackgroundModel *>(pixsift::allocate(sizeof(PixelBackgroundModel)));
  if (model == nullptr) {
    return nullptr;
  }
  // At least one element each, so that a 0-pixel model owns real blocks.
  const std::size_t elements = pixels > 0 ? static_cast<std::size_t>(pixels) : 1;
  // Zeroed, so that the batch path never reads indeterminate slots.
  model->modes = static_cast<BackgroundMode *>(
      pixsift::allocateZeroed(elements * kMaxModes, sizeof(BackgroundMode)));
  model->modeCounts = model->modes == nullptr
                          ? nullptr
                          : static_cast<unsigned char *>(pixsift::allocateZeroed(elements, 1));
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

PIXSIFT_API void cvReleasePixelBackgroundGMM(PixelBackgroundModel **model) {
  if (model == nullptr || *model == nullptr) {
    return;
  }
  pixsift::release((*model)->modes);
  pixsift::release((*model)->modeCounts);
  pixsift::release(*model);
  *model = nullptr;
}

PIXSIFT_API void cvSetPixelBackgroundGMM(PixelBackgroundModel *model, const float *channel0,
                                         const float *channel1, const float *channel2) {
  const float variance = model->initialVariance;
  for (int i = 0; i < model->pixelCount; ++i) {
    model->modes[static_cast<std::size_t>(i) * kMaxModes] = BackgroundMode{
        variance,
        {kSampleScale * channel0[i], kSampleScale * channel1[i], kSampleScale * channel2[i]},
        1.0f};
    model->modeCounts[i] = 1;
  }
}

PIXSIFT_API void cvUpdatePixelBackgroundGMM(PixelBackgroundModel *model,
                                            const unsigned char *rateMask, const float *channel0,
                                            const float *channel1, const float *channel2,
                                            unsigned char *foregroundMask,
                                            unsigned char *shadowMask) {
  cvUpdatePixelBackgroundGMMEx(model, rateMask, channel0, channel1, channel2, foregroundMask,
                               shadowMask, nullptr);
}

PIXSIFT_API void cvUpdatePixelBackgroundGMMEx(PixelBackgroundModel *model,
                                              const unsigned char *rateMask, const float *channel0,
                                              const float *channel1, const float *channel2,
                                              unsigned char *foregroundMask,
                                              unsigned char *shadowMask,
                                              float *backgroundChannel0) {
  const FrameUpdate frame{model->pixelCount,
                          model->modes,
                          model->modeCounts,
                          rateMask,
                          {channel0, channel1, channel2},
                          foregroundMask,
                          shadowMask,
                          {model->backgroundThreshold, model->initialVariance,
                           kVarianceCeilingFactor * model->initialVariance},
                          backgroundChannel0};
  const int pixels = model->pixelCount;
  float brightnessSum = 0.0f;
  int i = 0;
  switch (pixsift::activePath()) {
    case pixsift::CpuPath::baseline:
      i = baseline::updateGroups(frame, brightnessSum);
      break;
    case pixsift::CpuPath::avx2:
      i = avx2::updateGroups(frame, brightnessSum);
      break;
    case pixsift::CpuPath::avx512:
      i = avx512::updateGroups(frame, brightnessSum);
      break;
  }
  for (; i < pixels; ++i) {
    updateOne(frame, i);
    keepBackground(frame, i, 1);
    brightnessSum += channel0[i];
  }
  deriveThresholds(model, brightnessSum);
}

}  // extern "C"
