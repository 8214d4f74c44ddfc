// RGBtoYCbCr, RGBtoCieL and ConvertAll.
#include "pixsift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Scales by ten to the power of places, rounds half away from zero and scales back. For example,
// 0.29894 becomes 2989.4, then 2989, then 0.2989.
double rounded(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

// --- RGBtoYCbCr ------------------------------------------------------------------------

struct YCbCrCase {
  const char *name;
  unsigned char r, g, b;
  double y, cb, cr;  // to four places
};

class YCbCrTest : public ::testing::TestWithParam<YCbCrCase> {};

TEST_P(YCbCrTest, PureColours) {
  const YCbCrCase c = GetParam();
  const unsigned char rgb[3] = {c.r, c.g, c.b};
  float y = -1, cb = -1, cr = -1;
  // Width 1 and height 1 convert a single pixel into three separate output planes.
  RGBtoYCbCr(1, 1, rgb, &y, &cb, &cr);
  EXPECT_EQ(rounded(y, 4), c.y);
  EXPECT_EQ(rounded(cb, 4), c.cb);
  EXPECT_EQ(rounded(cr, 4), c.cr);
}

// Cb and Cr carry a 0.5 offset. White's Cb is 0.5 - 0.1688 - 0.3313 + 0.5, which is 0.4999, not
// 0.5. Red's Cb is 0.5 - 0.1688, which is 0.3312. Blue's Cb is 0.5 + 0.5, which is 1.0.
INSTANTIATE_TEST_SUITE_P(Colours, YCbCrTest,
                         ::testing::Values(YCbCrCase{"black", 0, 0, 0, 0.0, 0.5, 0.5},
                                           YCbCrCase{"white", 255, 255, 255, 1.0, 0.4999, 0.5},
                                           YCbCrCase{"red", 255, 0, 0, 0.2989, 0.3312, 1.0},
                                           YCbCrCase{"green", 0, 255, 0, 0.5866, 0.1687, 0.0816},
                                           YCbCrCase{"blue", 0, 0, 255, 0.1145, 1.0, 0.4184}),
                         [](const auto &info) { return std::string(info.param.name); });

// Every byte value against the table rule: q = v / 255 in single precision,
// contributions q * k, offsets on the green entries, sums (R + G) + B.
TEST(RGBtoYCbCr, EveryPixelFollowsTheTableRule) {
  // Each v yields three pixels that rotate w, u and t through the channels, so every byte value
  // appears in R, G and B. u and t vary the other two channels. That makes 768 pixels.
  std::vector<unsigned char> rgb;
  for (int v = 0; v < 256; ++v) {
    const unsigned char w = static_cast<unsigned char>(v);
    const unsigned char u = static_cast<unsigned char>((v * 7 + 3) % 256);
    const unsigned char t = static_cast<unsigned char>((v * 13 + 5) % 256);
    rgb.insert(rgb.end(), {w, u, t, u, t, w, t, w, u});
  }
  const int pixels = static_cast<int>(rgb.size() / 3);
  std::vector<float> y(pixels), cb(pixels), cr(pixels);
  RGBtoYCbCr(pixels, 1, rgb.data(), y.data(), cb.data(), cr.data());
  for (int i = 0; i < pixels; ++i) {
    // The expected values use exact float equality, so they repeat the single-precision steps in
    // order. Float addition is not associative, so summing (R + G) + B, with each 0.5 offset
    // already inside the green term, can differ in the last bit from other groupings.
    const float qr = static_cast<float>(rgb[3 * i]) / 255.0f;
    const float qg = static_cast<float>(rgb[3 * i + 1]) / 255.0f;
    const float qb = static_cast<float>(rgb[3 * i + 2]) / 255.0f;
    const float greenCb = 0.5f - 0.3313f * qg;
    const float greenCr = 0.5f - 0.4184f * qg;
    ASSERT_EQ(y[i], (qr * 0.2989f + qg * 0.5866f) + qb * 0.1145f) << i;
    ASSERT_EQ(cb[i], (qr * -0.1688f + greenCb) + qb * 0.5f) << i;
    ASSERT_EQ(cr[i], (qr * 0.5f + greenCr) + qb * -0.0816f) << i;
  }
}

// --- RGBtoCieL -------------------------------------------------------------------------

struct LightnessCase {
  const char *name;
  unsigned char r, g, b;
  int lightness;
};

class CieLTest : public ::testing::TestWithParam<LightnessCase> {};

TEST_P(CieLTest, KnownColours) {
  const LightnessCase c = GetParam();
  const unsigned char rgb[3] = {c.r, c.g, c.b};
  // 77 marks an unwritten output; black expects 0.
  unsigned char out = 77;
  RGBtoCieL(1, 1, rgb, &out);
  EXPECT_EQ(out, c.lightness);
}

// The expected values sit near 2.55 * L*. Grey 2 has Y 0.0078, under 0.008856, so it uses 903.3 *
// Y, giving 7.08, and 2.55 times that is 18.06, so 18. Grey 3 has Y 0.0118, so it uses 116 *
// cbrt(Y) - 16, giving 10.38, and 2.55 times that is 26.5, so 26.
INSTANTIATE_TEST_SUITE_P(Colours, CieLTest,
                         ::testing::Values(LightnessCase{"black", 0, 0, 0, 0},
                                           LightnessCase{"white", 255, 255, 255, 255},
                                           LightnessCase{"grey128", 128, 128, 128, 194},
                                           LightnessCase{"red", 255, 0, 0, 135},
                                           LightnessCase{"green", 0, 255, 0, 224},
                                           LightnessCase{"blue", 0, 0, 255, 81},
                                           LightnessCase{"grey1", 1, 1, 1, 9},
                                           LightnessCase{"grey2_linear", 2, 2, 2, 18},
                                           LightnessCase{"grey3_cube_root", 3, 3, 3, 26}),
                         [](const auto &info) { return std::string(info.param.name); });

// The integer approximation stays within one step of 2.55 * L* for every grey
// and never decreases as the grey gets lighter.
TEST(RGBtoCieL, GreysFollowLightness) {
  std::vector<unsigned char> rgb;
  for (int v = 0; v < 256; ++v) rgb.insert(rgb.end(), 3, static_cast<unsigned char>(v));
  std::vector<unsigned char> out(256);
  RGBtoCieL(256, 1, rgb.data(), out.data());
  for (int v = 0; v < 256; ++v) {
    const double y = v / 255.0;
    // The reference takes the byte over 255 directly as Y, with no gamma step, and scales L* from
    // 0 to 100 onto 0 to 255.
    const double l = y <= 0.008856 ? 903.3 * y : 116.0 * std::cbrt(y) - 16.0;
    EXPECT_NEAR(out[v], 2.55 * l, 1.0) << v;
    if (v > 0) {
      EXPECT_GE(out[v], out[v - 1]) << v;
    }
  }
}

// --- sizes below one -----------------------------------------------------------------------

struct SizeCase {
  int width, height;
};

class NoPixelsTest : public ::testing::TestWithParam<SizeCase> {};

// Sentinels preset in every output must survive any zero or negative width or height.
TEST_P(NoPixelsTest, ConversionsWriteNothing) {
  const SizeCase c = GetParam();
  const unsigned char rgb[3] = {10, 20, 30};
  float y = -1, cb = -1, cr = -1, current = 1, previous = 0, history = 0.5f, historyOut = -1;
  unsigned char lightness = 77, quiet = 9, change = 9;
  RGBtoYCbCr(c.width, c.height, rgb, &y, &cb, &cr);
  RGBtoCieL(c.width, c.height, rgb, &lightness);
  ConvertAll(c.width, c.height, &current, &previous, 100, &history, &historyOut, &quiet, &change);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(cb, -1);
  EXPECT_EQ(cr, -1);
  EXPECT_EQ(lightness, 77);
  EXPECT_EQ(historyOut, -1);
  EXPECT_EQ(quiet, 9);
  EXPECT_EQ(change, 9);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NoPixelsTest,
                         ::testing::Values(SizeCase{0, 0}, SizeCase{0, 5}, SizeCase{5, 0},
                                           SizeCase{-1, 5}, SizeCase{-2, -3}));

// --- ConvertAll ------------------------------------------------------------------------------

struct ChangeCase {
  const char *name;
  float current, previous, history;
  unsigned char quietBefore;
  float historyOut;
  unsigned char quietAfter, mask;
};

class ConvertAllTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ConvertAllTest, OnePixel) {
  const ChangeCase c = GetParam();
  float historyOut = -1;
  unsigned char quiet = c.quietBefore, mask = 9;
  // The arguments after the three input planes are 100, then history in, history out, the quiet
  // counter and the change mask.
  ConvertAll(1, 1, &c.current, &c.previous, 100, &c.history, &historyOut, &quiet, &mask);
  EXPECT_EQ(historyOut, c.historyOut);
  EXPECT_EQ(quiet, c.quietAfter);
  EXPECT_EQ(mask, c.mask);
}

// 100 makes a decay step of 100 / 1000 = 0.1, computed in float the same way, so the exact
// comparisons against it hold.
const float kDecayed = 0.5f - static_cast<float>(100 / 1000.0);

// A difference of 0.05 counts as no change, while 0.07 in either sign does. A change resets quiet
// to 0 and sets the mask. A weak change or no change lowers history by the step, stopping at 0,
// while a difference near 0.2 sets it to 1. Quiet counts up to 4 and then stops, and the mask
// clears once quiet was already 4, or 200, before the call.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertAllTest,
    ::testing::Values(ChangeCase{"exactly_0_05_is_no_change", 0.05f, 0.0f, 0.5f, 0, kDecayed, 1, 1},
                      ChangeCase{"change_0_07_decays_and_resets", 0.07f, 0.0f, 0.5f, 3, kDecayed, 0,
                                 1},
                      ChangeCase{"change_minus_0_07", 0.0f, 0.07f, 0.5f, 4, kDecayed, 0, 1},
                      ChangeCase{"strong_0_2_sets_one", 0.2f, 0.0f, 0.5f, 4, 1.0f, 0, 1},
                      ChangeCase{"strong_minus_0_2", 0.3f, 0.5f, 0.0f, 2, 1.0f, 0, 1},
                      ChangeCase{"weak_change_floors_at_zero", 0.07f, 0.0f, 0.05f, 2, 0.0f, 0, 1},
                      ChangeCase{"quiet_3_counts_to_4", 0.5f, 0.5f, 0.0f, 3, 0.0f, 4, 1},
                      ChangeCase{"quiet_4_stays_and_clears", 0.5f, 0.5f, 0.0f, 4, 0.0f, 4, 0},
                      ChangeCase{"quiet_history_decays", 0.5f, 0.5f, 0.5f, 200, kDecayed, 200, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ConvertAll, ChangeValueFallsToZeroInTenFramesAndMaskHoldsFour) {
  float current = 0.9f, previous = 0.1f, history = 0.0f;
  unsigned char quiet = 0, mask = 0;
  // History is passed as both input and output, so an in-place update must work.
  ConvertAll(1, 1, &current, &previous, 100, &history, &history, &quiet, &mask);
  ASSERT_EQ(history, 1.0f);
  ASSERT_EQ(mask, 1);
  // From here on the difference is zero, so history only decays and quiet only counts.
  previous = current;
  std::vector<float> values;
  std::vector<int> masks;
  for (int frame = 0; frame < 11; ++frame) {
    ConvertAll(1, 1, &current, &previous, 100, &history, &history, &quiet, &mask);
    values.push_back(history);
    masks.push_back(mask);
  }
  // Repeated float subtraction of 0.1 drifts, hence the tolerance. values[9] must still be exactly
  // 0, where the floor at zero applies.
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(values[k], 0.9 - 0.1 * k, 1e-6) << k;
  EXPECT_EQ(values[9], 0.0f);
  EXPECT_EQ(values[10], 0.0f);
  // The mask stays 1 while quiet climbs from 0 to 4, then clears.
  EXPECT_EQ(masks, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ConvertAll, PixelsAreIndependent) {
  const float current[3] = {0.2f, 0.5f, 0.0f}, previous[3] = {0.0f, 0.5f, 0.06f};
  const float history[3] = {0.3f, 0.3f, 0.3f};
  float out[3];
  unsigned char quiet[3] = {5, 5, 5}, mask[3];
  // Decay 250 gives a step of 0.25. Pixel 0 has a difference of 0.2, so history becomes 1. Pixel 1
  // has none, so it decays with quiet left at 5. Pixel 2 has a difference of -0.06, a weak change
  // that decays history and resets quiet.
  ConvertAll(3, 1, current, previous, 250, history, out, quiet, mask);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.3f - 0.25f);
  EXPECT_EQ(out[2], 0.3f - 0.25f);
  EXPECT_EQ(quiet[0], 0);
  EXPECT_EQ(quiet[1], 5);
  EXPECT_EQ(quiet[2], 0);
  EXPECT_EQ(mask[0], 1);
  EXPECT_EQ(mask[1], 0);
  EXPECT_EQ(mask[2], 1);
}

}  // namespace
