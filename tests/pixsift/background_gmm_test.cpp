// Adaptive background model: creation, priming, matching, mode creation and
// replacement, shadow test, learning rates, brightness thresholds.
#include "pixsift.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace {

static_assert(sizeof(BackgroundMode) == 20, "a mode is five floats");

constexpr float kFast = 0.0075f;
const float kSlow = std::nextafter(7.5e-6f, 1.0f);

struct ModelDeleter {
  void operator()(PixelBackgroundModel *model) const { cvReleasePixelBackgroundGMM(&model); }
};
using Model = std::unique_ptr<PixelBackgroundModel, ModelDeleter>;

Model makeModel(int width, int height) { return Model(cvCreatePixelBackgroundGMM(width, height)); }

// Channel planes (0..1), rate mask and output masks of one frame.
struct Frame {
  explicit Frame(std::size_t pixels)
      : c0(pixels), c1(pixels), c2(pixels), rate(pixels, 0), fg(pixels, 7), shadow(pixels, 7) {}

  // Sets pixel i from samples on the 0..255 scale.
  void set(std::size_t i, float x0, float x1, float x2) {
    c0[i] = x0 / 255.0f;
    c1[i] = x1 / 255.0f;
    c2[i] = x2 / 255.0f;
  }
  void fill(float x0, float x1, float x2) {
    for (std::size_t i = 0; i < c0.size(); ++i) set(i, x0, x1, x2);
  }

  std::vector<float> c0, c1, c2;
  std::vector<unsigned char> rate, fg, shadow;
};

void prime(PixelBackgroundModel *model, const Frame &f) {
  cvSetPixelBackgroundGMM(model, f.c0.data(), f.c1.data(), f.c2.data());
}

void update(PixelBackgroundModel *model, Frame &f) {
  cvUpdatePixelBackgroundGMM(model, f.rate.data(), f.c0.data(), f.c1.data(), f.c2.data(),
                             f.fg.data(), f.shadow.data());
}

const BackgroundMode &mode(const PixelBackgroundModel *model, int pixel, int k) {
  return model->modes[4 * pixel + k];
}

// --- creation and release ---------------------------------------------------

struct CreateCase {
  int width, height;
  bool created;
};

class CreateTest : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateTest, SizesAndDefaults) {
  const CreateCase c = GetParam();
  Model model = makeModel(c.width, c.height);
  if (!c.created) {
    EXPECT_EQ(model, nullptr);
    return;
  }
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->width, c.width);
  EXPECT_EQ(model->height, c.height);
  EXPECT_EQ(model->pixelCount, c.width * c.height);
  EXPECT_EQ(model->backgroundThreshold, 16.0f);
  EXPECT_EQ(model->initialVariance, 11.0f);
  for (int i = 0; i < model->pixelCount; ++i) {
    ASSERT_EQ(model->modeCounts[i], 0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CreateTest,
                         ::testing::Values(CreateCase{320, 240, true}, CreateCase{1, 1, true},
                                           CreateCase{0, 0, true}, CreateCase{0, 7, true},
                                           CreateCase{-1, 5, false}, CreateCase{5, -1, false},
                                           CreateCase{-2, -3, false},
                                           CreateCase{65536, 65536, false},
                                           CreateCase{INT_MAX, 2, false}));

TEST(BackgroundModel, ReleaseClearsHandleAndAcceptsNull) {
  PixelBackgroundModel *model = cvCreatePixelBackgroundGMM(4, 3);
  ASSERT_NE(model, nullptr);
  cvReleasePixelBackgroundGMM(&model);
  EXPECT_EQ(model, nullptr);
  cvReleasePixelBackgroundGMM(&model);
  cvReleasePixelBackgroundGMM(nullptr);
}

// --- first frames -------------------------------------------------------------

// Every pixel has one mode of weight 1 at its sample, with the given variance,
// and is marked foreground or not (never shadow).
void expectOneModeAtSample(const PixelBackgroundModel *model, const Frame &f, float variance,
                           int foreground) {
  for (int i = 0; i < model->pixelCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(model->modeCounts[i], 1);
    const BackgroundMode &m = mode(model, i, 0);
    EXPECT_EQ(m.weight, 1.0f);
    EXPECT_EQ(m.variance, variance);
    EXPECT_EQ(m.mean[0], 255.0f * f.c0[i]);
    EXPECT_EQ(m.mean[1], 255.0f * f.c1[i]);
    EXPECT_EQ(m.mean[2], 255.0f * f.c2[i]);
    EXPECT_EQ(f.fg[i], foreground);
    EXPECT_EQ(f.shadow[i], 0);
  }
}

TEST(BackgroundModel, FirstUpdateWithoutPrimingLearnsEveryPixelAsForeground) {
  Model model = makeModel(3, 1);
  Frame f(3);
  f.set(0, 0, 0, 0);  // black: m0 = 0
  f.set(1, 200, 128, 128);
  f.set(2, 255, 0, 255);
  update(model.get(), f);
  expectOneModeAtSample(model.get(), f, 11.0f, 1);
}

TEST(BackgroundModel, PrimedFrameSeenAgainIsBackground) {
  Model model = makeModel(2, 2);
  Frame f(4);
  f.set(0, 10, 20, 30);
  f.set(1, 200, 128, 128);
  f.set(2, 0, 0, 0);
  f.set(3, 255, 255, 255);
  prime(model.get(), f);
  update(model.get(), f);
  expectOneModeAtSample(model.get(), f, 10.9175f, 0);
}

// --- distance, shadow -------------------------------------------------------

struct Rgb {
  float x0, x1, x2;  // 0..255 scale
};

// A one-pixel model primed with one sample, then updated with another (in f).
Model primeThenUpdate(Frame &f, Rgb primed, Rgb next) {
  Model model = makeModel(1, 1);
  f.set(0, primed.x0, primed.x1, primed.x2);
  prime(model.get(), f);
  f.set(0, next.x0, next.x1, next.x2);
  update(model.get(), f);
  return model;
}

struct ShadowCase {
  const char *name;
  float x0, x1, x2;  // sample after priming with (200, 128, 128)
  int foreground, shadow;
};

class ShadowTest : public ::testing::TestWithParam<ShadowCase> {};

TEST_P(ShadowTest, SecondModeAndMasks) {
  const ShadowCase c = GetParam();
  Frame f(1);
  Model model = primeThenUpdate(f, {200, 128, 128}, {c.x0, c.x1, c.x2});
  EXPECT_EQ(f.fg[0], c.foreground);
  EXPECT_EQ(f.shadow[0], c.shadow);
  // Neither background nor a match: a second mode of weight alpha behind mode 0.
  ASSERT_EQ(model->modeCounts[0], 2);
  EXPECT_EQ(mode(model.get(), 0, 0).mean[0], 255.0f * (200.0f / 255.0f));
  EXPECT_EQ(mode(model.get(), 0, 1).weight, kFast);
  EXPECT_EQ(mode(model.get(), 0, 1).mean[0], 255.0f * f.c0[0]);
  EXPECT_EQ(mode(model.get(), 0, 1).variance, 11.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShadowTest,
                         ::testing::Values(ShadowCase{"ratio_0_8", 160, 143, 128, 0, 1},
                                           ShadowCase{"ratio_0_75", 150, 143, 128, 1, 0},
                                           ShadowCase{"ratio_above_0_95", 245, 143, 128, 1, 0},
                                           ShadowCase{"colour_1_off", 160, 149, 128, 1, 0},
                                           ShadowCase{"colour_2_off", 160, 128, 107, 1, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

struct DistanceCase {
  const char *name;
  float x0, x1, x2;  // sample after priming with (100, 100, 100)
  int foreground;
};

class DistanceTest : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(DistanceTest, ChannelZeroCountsAQuarter) {
  const DistanceCase c = GetParam();
  Frame f(1);
  Model model = primeThenUpdate(f, {100, 100, 100}, {c.x0, c.x1, c.x2});
  EXPECT_EQ(f.fg[0], c.foreground);
  EXPECT_EQ(f.shadow[0], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DistanceTest,
    ::testing::Values(DistanceCase{"channel0_by_40_is_background", 140, 100, 100, 0},
                      DistanceCase{"channel1_by_40_is_foreground", 100, 140, 100, 1},
                      DistanceCase{"channel2_by_40_is_foreground", 100, 100, 60, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// --- mode creation and replacement -----------------------------------------

TEST(BackgroundModel, FourModesWithoutMatchReplaceTheLast) {
  Model model = makeModel(1, 1);
  Frame f(1);
  f.set(0, 20, 20, 20);
  prime(model.get(), f);
  for (float v : {80.0f, 140.0f, 200.0f}) {
    f.set(0, v, v, v);
    update(model.get(), f);
  }
  ASSERT_EQ(model->modeCounts[0], 4);
  // Order: the first sample, then the newest first (ties move a new mode forward).
  const float firstMeans[4] = {20, 200, 140, 80};
  BackgroundMode before[4];
  for (int k = 0; k < 4; ++k) {
    before[k] = mode(model.get(), 0, k);
    EXPECT_NEAR(before[k].mean[1], firstMeans[k], 1e-3) << k;
  }

  f.set(0, 250, 250, 250);
  update(model.get(), f);
  EXPECT_EQ(model->modeCounts[0], 4);
  // Weights: decay, normalise, scale by 1 - alpha; the new mode gets alpha
  // and moves in front of every mode that weighs no more than alpha.
  float decayed[4];
  float total = 0.0f;
  for (int k = 0; k < 4; ++k) {
    decayed[k] = before[k].weight * (1.0f - kFast) - 0.000375f;
    total += decayed[k];
  }
  const float expectedWeights[4] = {decayed[0] / total * (1.0f - kFast), kFast,
                                    decayed[1] / total * (1.0f - kFast),
                                    decayed[2] / total * (1.0f - kFast)};
  const float expectedMeans[4] = {20, 250, 200, 140};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(mode(model.get(), 0, k).weight, expectedWeights[k]) << k;
    EXPECT_NEAR(mode(model.get(), 0, k).mean[1], expectedMeans[k], 1e-3) << k;
  }
  EXPECT_EQ(mode(model.get(), 0, 1).variance, 11.0f);
}

// --- learning rates -------------------------------------------------------------

struct RateCase {
  unsigned char rateByte;
  float alpha;
};

class RateTest : public ::testing::TestWithParam<RateCase> {};

// A mode at mean 0 matched by a sample of exactly 1 moves to rho = alpha / w.
TEST_P(RateTest, MatchedModeMovesByAlphaOverWeight) {
  const RateCase c = GetParam();
  Model model = makeModel(1, 1);
  Frame f(1);
  f.set(0, 100, 0, 100);
  prime(model.get(), f);
  f.set(0, 100, 1, 100);
  ASSERT_EQ(255.0f * f.c1[0], 1.0f);
  f.rate[0] = c.rateByte;
  update(model.get(), f);
  EXPECT_EQ(f.fg[0], 0);
  EXPECT_EQ(mode(model.get(), 0, 0).mean[1], c.alpha);
  EXPECT_EQ(mode(model.get(), 0, 0).weight, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Rates, RateTest,
                         ::testing::Values(RateCase{0, kFast}, RateCase{1, kSlow},
                                           RateCase{255, kSlow}));

TEST(BackgroundModel, SlowRateIsTheFloatAboveSevenPointFiveMillionths) {
  EXPECT_NE(kSlow, 7.5e-6f);
  EXPECT_FLOAT_EQ(kSlow, 7.5000003e-6f);
  Model model = makeModel(1, 1);
  Frame f(1);
  f.set(0, 100, 0, 100);
  prime(model.get(), f);
  f.set(0, 100, 1, 100);
  f.rate[0] = 1;
  update(model.get(), f);
  EXPECT_NE(mode(model.get(), 0, 0).mean[1], 7.5e-6f);
}

TEST(BackgroundModel, SlowMatchWithTwoModes) {
  Model model = makeModel(1, 1);
  model->modeCounts[0] = 2;
  model->modes[0] = BackgroundMode{11.0f, {100, 100, 100}, 0.6f};
  model->modes[1] = BackgroundMode{11.0f, {10, 10, 10}, 0.4f};
  Frame f(1);
  f.set(0, 108, 104, 98);
  f.rate[0] = 1;
  const float x0 = 255.0f * f.c0[0], x1 = 255.0f * f.c1[0], x2 = 255.0f * f.c2[0];
  update(model.get(), f);

  const float rho = kSlow / 0.6f;
  const float w0 = 0.6f * (1.0f - kSlow) - 0.000375f + kSlow;
  const float w1 = 0.4f * (1.0f - kSlow) - 0.000375f;
  EXPECT_LT(w0, 0.6f);
  const BackgroundMode &m = mode(model.get(), 0, 0);
  EXPECT_EQ(m.mean[0], 100.0f - rho * (0.25f * (100.0f - x0)));
  EXPECT_EQ(m.mean[1], 100.0f - rho * (100.0f - x1));
  EXPECT_EQ(m.mean[2], 100.0f - rho * (100.0f - x2));
  EXPECT_EQ(m.weight, w0 / (w0 + w1));
  EXPECT_EQ(mode(model.get(), 0, 1).weight, w1 / (w0 + w1));
}

// --- a pruned mode must never match --------------------------------------------

bool allFinite(const PixelBackgroundModel *model, int pixel) {
  for (int k = 0; k < model->modeCounts[pixel]; ++k) {
    const BackgroundMode &m = mode(model, pixel, k);
    for (float v : {m.variance, m.mean[0], m.mean[1], m.mean[2], m.weight}) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

TEST(BackgroundModel, PrunedModeOfWeightZeroNeverMatches) {
  // Background A with two rare modes C and B close to the prune limit.
  Model model = makeModel(1, 1);
  model->modeCounts[0] = 3;
  model->modes[0] = BackgroundMode{11.0f, {60, 60, 60}, 0.9991f};
  model->modes[1] = BackgroundMode{11.0f, {130, 130, 130}, 0.0005f};
  model->modes[2] = BackgroundMode{11.0f, {200, 200, 200}, 0.0004f};
  Frame f(1);

  // A matches; C runs out of weight and is pruned in place (weight 0, still
  // in use) while B, behind it, drops out of use unvisited.
  f.set(0, 60, 60, 60);
  update(model.get(), f);
  ASSERT_EQ(model->modeCounts[0], 2);
  ASSERT_EQ(mode(model.get(), 0, 1).weight, 0.0f);
  ASSERT_EQ(mode(model.get(), 0, 1).mean[1], 130.0f);

  // C comes back: the weight-0 mode must not match (rho = alpha / 0).
  f.set(0, 130, 130, 130);
  const float newModeVariance = model->initialVariance;
  update(model.get(), f);
  EXPECT_TRUE(allFinite(model.get(), 0));
  ASSERT_EQ(model->modeCounts[0], 2);
  EXPECT_NEAR(mode(model.get(), 0, 0).mean[1], 60.0f, 1e-3);
  EXPECT_EQ(mode(model.get(), 0, 1).mean[1], 255.0f * f.c1[0]);
  EXPECT_EQ(mode(model.get(), 0, 1).weight, kFast);
  EXPECT_EQ(mode(model.get(), 0, 1).variance, newModeVariance);
  EXPECT_EQ(f.fg[0], 1);

  // The model keeps working: C, seen again, now matches its fresh mode.
  for (int i = 0; i < 5; ++i) update(model.get(), f);
  EXPECT_TRUE(allFinite(model.get(), 0));
  EXPECT_GT(mode(model.get(), 0, 1).weight, kFast);
}

// --- brightness thresholds ----------------------------------------------------------

struct ThresholdCase {
  float brightness;
  float threshold, variance;
};

class ThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(ThresholdTest, FollowMeanBrightness) {
  const ThresholdCase c = GetParam();
  Model model = makeModel(1, 1);
  Frame f(1);
  f.c0[0] = c.brightness;
  f.c1[0] = f.c2[0] = 0.5f;
  update(model.get(), f);
  EXPECT_FLOAT_EQ(model->backgroundThreshold, c.threshold);
  EXPECT_FLOAT_EQ(model->initialVariance, c.variance);
}

INSTANTIATE_TEST_SUITE_P(Brightness, ThresholdTest,
                         ::testing::Values(ThresholdCase{0.0f, 8, 5}, ThresholdCase{0.05f, 8, 5},
                                           ThresholdCase{0.12f, 8, 5}, ThresholdCase{0.26f, 12, 8},
                                           ThresholdCase{0.33f, 14, 9.5f},
                                           ThresholdCase{0.4f, 16, 11}, ThresholdCase{0.9f, 16, 11},
                                           ThresholdCase{NAN, 16, 11}));

TEST(BackgroundModel, ExactBoundaryBrightnessGivesTheLineEnds) {
  Model model = makeModel(1, 1);
  Frame f(1);
  f.c0[0] = 0.12f;
  update(model.get(), f);
  EXPECT_EQ(model->backgroundThreshold, 8.0f);
  EXPECT_EQ(model->initialVariance, 5.0f);
  f.c0[0] = 0.4f;
  update(model.get(), f);
  EXPECT_EQ(model->backgroundThreshold, 16.0f);
  EXPECT_EQ(model->initialVariance, 11.0f);
}

TEST(BackgroundModel, ThresholdsTakeEffectAtTheNextCall) {
  Model model = makeModel(1, 1);
  Frame f(1);
  f.set(0, 10, 128, 128);  // dark
  update(model.get(), f);
  EXPECT_EQ(mode(model.get(), 0, 0).variance, 11.0f);
  EXPECT_EQ(model->initialVariance, 5.0f);
  f.set(0, 10, 250, 128);  // no match: the new mode takes the dark variance
  update(model.get(), f);
  ASSERT_EQ(model->modeCounts[0], 2);
  EXPECT_EQ(mode(model.get(), 0, 1).variance, 5.0f);
}

TEST(BackgroundModel, EmptyModelOnlyResetsThresholds) {
  Model model = makeModel(0, 0);
  ASSERT_NE(model, nullptr);
  model->backgroundThreshold = 8.0f;
  model->initialVariance = 5.0f;
  cvSetPixelBackgroundGMM(model.get(), nullptr, nullptr, nullptr);
  cvUpdatePixelBackgroundGMM(model.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(model->backgroundThreshold, 16.0f);
  EXPECT_EQ(model->initialVariance, 11.0f);
}

// --- a moving scene keeps the model sound ---------------------------------------------

TEST(BackgroundModel, MovingSceneKeepsInvariants) {
  constexpr int kWidth = 32, kHeight = 24, kPixels = kWidth * kHeight;
  Model model = makeModel(kWidth, kHeight);
  Frame f(kPixels);
  unsigned seed = 12345;
  auto noise = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>((seed >> 16) % 7) - 3.0f;
  };
  int foregroundSeen = 0;
  for (int frame = 0; frame < 120; ++frame) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int i = y * kWidth + x;
        float v = 40.0f + 6.0f * x + noise();
        const bool object = x >= frame % kWidth && x < frame % kWidth + 5 && y > 8 && y < 14;
        const bool shade = x >= (frame + 6) % kWidth && x < (frame + 6) % kWidth + 4 && y > 8;
        float cb = 128.0f, cr = 128.0f;
        if (object) {
          v = 230.0f;
          cb = 60.0f;
        } else if (shade) {
          v *= 0.85f;
        }
        f.set(i, v, cb + noise(), cr + noise());
        f.rate[i] = (frame / 10) % 2 == 0 ? 0 : (y < 4);
      }
    }
    update(model.get(), f);
    for (int i = 0; i < kPixels; ++i) {
      ASSERT_LE(f.fg[i] + f.shadow[i], 1) << frame << " " << i;
      ASSERT_GE(model->modeCounts[i], 1);
      ASSERT_LE(model->modeCounts[i], 4);
      ASSERT_TRUE(allFinite(model.get(), i)) << frame << " " << i;
      for (int k = 0; k < model->modeCounts[i]; ++k) {
        const BackgroundMode &m = mode(model.get(), i, k);
        ASSERT_GE(m.weight, 0.0f);
        ASSERT_GE(m.variance, 4.0f);
        ASSERT_LE(m.variance, 55.0f);
      }
      foregroundSeen += f.fg[i];
    }
  }
  EXPECT_GT(foregroundSeen, 0);
}

// --- neighbouring pixels learn exactly as single pixels do ---------------------

// Runs of pixels are learned several at a time where possible; a model of
// many pixels must give bit for bit what one-pixel models give for each of
// them when they share the same thresholds.
class WholeFrameTest : public ::testing::TestWithParam<int> {};

TEST_P(WholeFrameTest, MatchesPixelByPixelBitForBit) {
  const int kWidth = GetParam(), kHeight = 9, kPixels = kWidth * kHeight;
  Model frameModel = makeModel(kWidth, kHeight);
  std::vector<Model> pixelModels;
  for (int i = 0; i < kPixels; ++i) pixelModels.push_back(makeModel(1, 1));
  Frame f(kPixels);
  unsigned seed = 99;
  auto noise = [&seed](int spread) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<float>(static_cast<int>((seed >> 16) % (2 * spread + 1)) - spread);
  };
  for (int frame = 0; frame < 90; ++frame) {
    for (int i = 0; i < kPixels; ++i) {
      const int x = i % kWidth, y = i / kWidth;
      float v = 30.0f + 12.0f * x + 4.0f * y + noise(3);
      float cb = 120.0f + noise(2), cr = 135.0f + noise(2);
      if (x >= frame % 20 - 3 && x < frame % 20 && y >= 2 && y < 7) {
        v = 250.0f - 3.0f * y;
        cb = 40.0f;
      } else if ((x + frame) % 11 == 0 && y > 5) {
        v *= 0.8f;  // passing shade
      } else if (frame % 17 == 0 && x < 4) {
        cr = 220.0f;  // flicker: extra modes that later decay and prune
      }
      f.set(i, v, cb, cr);
      f.rate[i] = ((x * 7 + y * 3 + frame) % 5 == 0) ? 1 : 0;
    }
    Frame single(1);
    std::vector<unsigned char> fg(kPixels), shadow(kPixels);
    for (int i = 0; i < kPixels; ++i) {
      PixelBackgroundModel *m = pixelModels[i].get();
      m->backgroundThreshold = frameModel->backgroundThreshold;
      m->initialVariance = frameModel->initialVariance;
      single.c0[0] = f.c0[i];
      single.c1[0] = f.c1[i];
      single.c2[0] = f.c2[i];
      single.rate[0] = f.rate[i];
      update(m, single);
      fg[i] = single.fg[0];
      shadow[i] = single.shadow[0];
    }
    update(frameModel.get(), f);
    for (int i = 0; i < kPixels; ++i) {
      const PixelBackgroundModel *m = pixelModels[i].get();
      ASSERT_EQ(frameModel->modeCounts[i], m->modeCounts[0]) << frame << " " << i;
      ASSERT_EQ(f.fg[i], fg[i]) << frame << " " << i;
      ASSERT_EQ(f.shadow[i], shadow[i]) << frame << " " << i;
      for (int k = 0; k < m->modeCounts[0]; ++k) {
        ASSERT_EQ(
            0, std::memcmp(&mode(frameModel.get(), i, k), &mode(m, 0, k), sizeof(BackgroundMode)))
            << "frame " << frame << " pixel " << i << " mode " << k;
      }
    }
  }
}

// Widths with and without a remainder of pixels after the groups of four.
INSTANTIATE_TEST_SUITE_P(Widths, WholeFrameTest, ::testing::Values(16, 15, 3));

}  // namespace

// --- the heaviest mode's channel 0, handed out by the update --------------------

// A scene whose pixels gain, lose and reorder modes (a passing object, a
// flicker), some learning slowly, 37 pixels a row (no multiple of a group):
// after every frame the plane holds channel 0 of every pixel's mode 0, bit
// for bit, and nothing past its end; and the update is exactly the plain
// call's, which a twin model learns from the same frames. Some frames hand a
// null plane, which leaves the plane alone.
TEST(BackgroundModel, UpdateHandsOutTheHeaviestModesChannelZero) {
  constexpr int kWidth = 37, kHeight = 5, kPixels = kWidth * kHeight;
  Model model = makeModel(kWidth, kHeight);
  Model twin = makeModel(kWidth, kHeight);
  Frame f(kPixels);
  std::vector<float> plane(kPixels + 1, -1.0f);  // a guard after the last pixel
  int added = 0, dropped = 0;
  for (int frame = 0; frame < 80; ++frame) {
    for (int i = 0; i < kPixels; ++i) {
      const int x = i % kWidth, y = i / kWidth;
      const bool object = (x + frame) % 13 < 3 && y > 0;
      const bool flicker = frame % 9 == 0 && x % 2 == 1;
      f.set(i, object ? 220.0f : 60.0f + 4.0f * x + static_cast<float>((x * y + frame) % 3),
            object ? 50.0f : 128.0f, flicker ? 230.0f : 128.0f);
      f.rate[i] = (x + frame) % 7 == 0 ? 1 : 0;
    }
    Frame g = f;
    const std::vector<unsigned char> counts(model->modeCounts, model->modeCounts + kPixels);
    const std::vector<float> previous = plane;
    const bool handed = frame % 10 != 5;
    cvUpdatePixelBackgroundGMMEx(model.get(), f.rate.data(), f.c0.data(), f.c1.data(), f.c2.data(),
                                 f.fg.data(), f.shadow.data(), handed ? plane.data() : nullptr);
    update(twin.get(), g);
    ASSERT_EQ(f.fg, g.fg) << "frame " << frame;
    ASSERT_EQ(f.shadow, g.shadow) << "frame " << frame;
    ASSERT_EQ(0, std::memcmp(model->modeCounts, twin->modeCounts, kPixels)) << "frame " << frame;
    ASSERT_EQ(0, std::memcmp(model->modes, twin->modes, 4 * kPixels * sizeof(BackgroundMode)))
        << "frame " << frame;
    ASSERT_EQ(0, std::memcmp(&plane[kPixels], &previous[kPixels], sizeof(float)));
    if (!handed) {
      ASSERT_EQ(0, std::memcmp(plane.data(), previous.data(), kPixels * sizeof(float)));
      continue;
    }
    for (int i = 0; i < kPixels; ++i) {
      ASSERT_GE(model->modeCounts[i], 1);
      ASSERT_EQ(0, std::memcmp(&plane[i], &mode(model.get(), i, 0).mean[0], sizeof(float)))
          << "frame " << frame << " pixel " << i;
      added += model->modeCounts[i] > counts[i];
      dropped += model->modeCounts[i] < counts[i];
    }
  }
  EXPECT_GT(added, 0);
  EXPECT_GT(dropped, 0);
}
