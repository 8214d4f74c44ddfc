// BackgroundBlend, BackgroundLighting and BackgroundEdgeMask on OpenCV image
// headers with padded rows.
#include <opencv2/core/types_c.h>

#include "pixsift.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// An image header over owned storage; rows are `step` bytes apart.
struct Image {
  // step is width * bytesPerSample + padding, e.g. 2 floats with padding 8 give 24-byte rows, and
  // storage starts as 0xA5 so bytes never written keep a known value for later comparison.
  Image(int width, int height, int bytesPerSample, int padding = 8)
      : step(width * bytesPerSample + padding),
        storage(static_cast<std::size_t>(height) * step, 0xA5) {
    // Zeroing the header leaves every field not set below at zero.
    std::memset(&header, 0, sizeof header);
    header.nSize = sizeof(IplImage);
    header.width = width;
    header.height = height;
    header.widthStep = step;
    header.imageData = reinterpret_cast<char *>(storage.data());
    header.imageSize = static_cast<int>(storage.size());
  }
  // Rows are found through step, never through width, so padding bytes are skipped.
  float &f(int x, int y) { return reinterpret_cast<float *>(storage.data() + y * step)[x]; }
  unsigned char &b(int x, int y) { return storage[static_cast<std::size_t>(y) * step + x]; }
  // Only the header's width x height area is filled, so narrowing the header later also narrows
  // the fill.
  void fillFloat(float v) {
    for (int y = 0; y < header.height; ++y)
      for (int x = 0; x < header.width; ++x) f(x, y) = v;
  }
  void fillByte(unsigned char v) {
    for (int y = 0; y < header.height; ++y)
      for (int x = 0; x < header.width; ++x) b(x, y) = v;
  }
  IplImage *ipl() { return &header; }

  int step;
  std::vector<unsigned char> storage;
  IplImage header;
};

// Frame, reference, timer, mask and background of one blend test.
struct BlendImages {
  // Each image gets its own padding (8, 4, 12, 3 and 0 bytes), so the blend has to use each
  // header's widthStep instead of assuming equal rows.
  BlendImages(int w, int h)
      : frame(w, h, 4),
        reference(w, h, 4, 4),
        timer(w, h, 4, 12),
        mask(w, h, 1, 3),
        background(w, h, 4, 0) {
    // Filling overwrites the 0xA5 start value inside the visible area only; padding keeps it.
    frame.fillFloat(0.0f);
    reference.fillFloat(0.0f);
    timer.fillFloat(0.0f);
    mask.fillByte(0);
    background.fillFloat(0.0f);
  }
  void blend(float threshold, int hold, int decay, float rate) {
    BackgroundBlend(frame.ipl(), reference.ipl(), timer.ipl(), mask.ipl(), background.ipl(),
                    threshold, hold, decay, rate);
  }
  Image frame, reference, timer, mask, background;
};

TEST(BackgroundBlend, DifferenceEqualToThresholdDecaysTheTimer) {
  BlendImages im(2, 1);
  // 0.75 - 0.5 is exactly 0.25 in float, and the expected timers show a difference equal to the
  // threshold counts as quiet: timer 5 decays by 2 to 3, while 0.8 re-arms it to the hold of 10.
  im.frame.f(0, 0) = 0.75f;  // |0.75 - 0.5| == 0.25: decays
  im.frame.f(1, 0) = 0.8f;   // above: re-arms
  im.reference.fillFloat(0.5f);
  im.timer.fillFloat(5.0f);
  im.blend(0.25f, 10, 2, 0.5f);
  EXPECT_EQ(im.timer.f(0, 0), 3.0f);
  EXPECT_EQ(im.timer.f(1, 0), 10.0f);
}

// The timer goes 10, then 6, 2 and 0 (it stops at zero); the background blends in the call the
// timer reaches 0: 0.5 * 0 + 0.5 * 1 = 0.5, then 0.5 * 0.5 + 0.5 = 0.75.
TEST(BackgroundBlend, HoldTenDecayFourBlendsOnTheThirdQuietCall) {
  BlendImages im(1, 1);
  im.frame.f(0, 0) = 1.0f;
  im.blend(0.1f, 10, 4, 0.5f);  // differs from the reference: timer armed
  EXPECT_EQ(im.timer.f(0, 0), 10.0f);
  EXPECT_EQ(im.background.f(0, 0), 0.0f);
  im.reference.f(0, 0) = 1.0f;  // quiet from now on
  const float timers[4] = {6, 2, 0, 0};
  const float backgrounds[4] = {0, 0, 0.5f, 0.75f};
  for (int call = 0; call < 4; ++call) {
    im.blend(0.1f, 10, 4, 0.5f);
    EXPECT_EQ(im.timer.f(0, 0), timers[call]) << call;
    EXPECT_EQ(im.background.f(0, 0), backgrounds[call]) << call;
  }
}

struct RateCase {
  const char *name;
  float rate;
  unsigned char maskByte;
  int hold;
  float frame, reference;
  float expected;  // background after one call, starting from 0.2 with timer 0
};

class BlendRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(BlendRateTest, BackgroundAfterOneCall) {
  const RateCase c = GetParam();
  BlendImages im(3, 2);
  im.frame.fillFloat(c.frame);
  im.reference.fillFloat(c.reference);
  im.mask.fillByte(c.maskByte);
  im.background.fillFloat(0.2f);
  // Threshold 0.1 and decay 1 are fixed; the timer starts at 0, so only rate, mask and hold decide
  // the outcome.
  im.blend(0.1f, c.hold, 1, c.rate);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(im.background.f(x, y), c.expected);
}

// rate_quarter gives 0.75 * 0.2 + 0.25 * 0.6 = 0.3; mask byte 1 blocks the update; a differing
// pixel with hold 5 arms the timer and keeps 0.2, while hold 0 leaves the timer at zero and copies
// 0.9.
INSTANTIATE_TEST_SUITE_P(
    Rates, BlendRateTest,
    ::testing::Values(RateCase{"rate_one_copies", 1.0f, 0, 5, 0.9f, 0.9f, 0.9f},
                      RateCase{"rate_zero_keeps", 0.0f, 0, 5, 0.9f, 0.9f, 0.2f},
                      RateCase{"rate_quarter", 0.25f, 0, 5, 0.6f, 0.6f,
                               (1.0f - 0.25f) * 0.2f + 0.25f * 0.6f},
                      RateCase{"masked_never_updates", 1.0f, 1, 5, 0.9f, 0.9f, 0.2f},
                      RateCase{"differing_pixel_held", 1.0f, 0, 5, 0.9f, 0.0f, 0.2f},
                      RateCase{"hold_zero_follows_differing_pixel", 1.0f, 0, 0, 0.9f, 0.0f, 0.9f}),
    [](const auto &info) { return std::string(info.param.name); });

// --- lighting and edges ------------------------------------------------------------

struct VectorCase {
  const char *name;
  float a0, a1, b0, b1;
  float similarity;
};

class LightingTest : public ::testing::TestWithParam<VectorCase> {};

TEST_P(LightingTest, Similarity) {
  const VectorCase c = GetParam();
  Image ax(1, 1, 4), ay(1, 1, 4), bx(1, 1, 4), by(1, 1, 4), out(1, 1, 4);
  ax.f(0, 0) = c.a0;
  ay.f(0, 0) = c.a1;
  bx.f(0, 0) = c.b0;
  by.f(0, 0) = c.b1;
  BackgroundLighting(ax.ipl(), ay.ipl(), bx.ipl(), by.ipl(), out.ipl());
  EXPECT_FLOAT_EQ(out.f(0, 0), c.similarity);
}

// The expected values fit 2(a.b) / (|a|^2 + |b|^2): double_length gives 2 * 2 / (4 + 1) = 0.8 and
// scaled_pair 2 * 50 / (25 + 100) = 0.8, while the all-zero pair is expected to give -1.
INSTANTIATE_TEST_SUITE_P(Vectors, LightingTest,
                         ::testing::Values(VectorCase{"equal", 1, 0, 1, 0, 1.0f},
                                           VectorCase{"opposite", 1, 0, -1, 0, -1.0f},
                                           VectorCase{"perpendicular", 1, 0, 0, 1, 0.0f},
                                           VectorCase{"double_length", 2, 0, 1, 0, 0.8f},
                                           VectorCase{"all_zero", 0, 0, 0, 0, -1.0f},
                                           VectorCase{"scaled_pair", 3, 4, 6, 8, 0.8f}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(BackgroundEdgeMask, ThresholdZeroMarksEveryDifference) {
  // bx and by get paddings 0 and 20 against the default 8, and the mask is filled with 7 so each
  // visited byte visibly becomes 0 or 1.
  Image ax(3, 2, 4), ay(3, 2, 4), bx(3, 2, 4, 0), by(3, 2, 4, 20), mask(3, 2, 1);
  ax.fillFloat(0.5f);
  ay.fillFloat(0.5f);
  bx.fillFloat(0.5f);
  by.fillFloat(0.5f);
  mask.fillByte(7);
  // With threshold 0 even the small difference at (1, 0) is marked, and pixels with no difference
  // get 0.
  bx.f(1, 0) = 0.5001f;
  by.f(2, 1) = 0.4f;
  BackgroundEdgeMask(ax.ipl(), ay.ipl(), bx.ipl(), by.ipl(), 0.0f, mask.ipl());
  const unsigned char expected[2][3] = {{0, 1, 0}, {0, 0, 1}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(mask.b(x, y), expected[y][x]) << x << "," << y;
}

TEST(BackgroundEdgeMask, ComparesTheSumOfSquaresWithTheThreshold) {
  Image ax(2, 1, 4), ay(2, 1, 4), bx(2, 1, 4), by(2, 1, 4), mask(2, 1, 1);
  ax.fillFloat(0.0f);
  ay.fillFloat(0.0f);
  bx.f(0, 0) = 3.0f;  // 9 + 16 = 25: not above 25
  by.f(0, 0) = 4.0f;
  bx.f(1, 0) = 3.0f;  // 9 + 16.0001: above
  by.f(1, 0) = 4.00002f;
  // The two pixels show the sum of squares must be strictly above the threshold to be marked.
  BackgroundEdgeMask(ax.ipl(), ay.ipl(), bx.ipl(), by.ipl(), 25.0f, mask.ipl());
  EXPECT_EQ(mask.b(0, 0), 0);
  EXPECT_EQ(mask.b(1, 0), 1);
}

// Only the first image's area is visited: padding, and the extra rows and
// columns of larger images, keep their bytes.
TEST(BackgroundCompensation, LargerImagesAreOnlyPartlyVisited) {
  // ax is 2x2 while the others are 4x3, so only the 2x2 area is written; the loops below check
  // inside values, then every byte outside, padding included.
  Image ax(2, 2, 4), ay(4, 3, 4), bx(4, 3, 4), by(4, 3, 4), similarity(4, 3, 4), edges(4, 3, 1);
  ax.fillFloat(1.0f);
  ay.fillFloat(0.0f);
  bx.fillFloat(1.0f);
  by.fillFloat(0.0f);
  const std::vector<unsigned char> similarityBefore = similarity.storage;
  const std::vector<unsigned char> edgesBefore = edges.storage;
  BackgroundLighting(ax.ipl(), ay.ipl(), bx.ipl(), by.ipl(), similarity.ipl());
  BackgroundEdgeMask(ax.ipl(), ay.ipl(), bx.ipl(), by.ipl(), 0.5f, edges.ipl());
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inside = x < 2 && y < 2;
      if (inside) {
        EXPECT_EQ(similarity.f(x, y), 1.0f);
        EXPECT_EQ(edges.b(x, y), 0);
      }
    }
  }
  for (std::size_t i = 0; i < similarity.storage.size(); ++i) {
    const int y = static_cast<int>(i / similarity.step);
    // x counts floats in a row: with a 24-byte step, bytes 16..23 give x 4 and 5, so padding
    // counts as outside.
    const int x = static_cast<int>(i % similarity.step) / 4;
    if (!(x < 2 && y < 2)) {
      ASSERT_EQ(similarity.storage[i], similarityBefore[i]) << i;
    }
  }
  for (std::size_t i = 0; i < edges.storage.size(); ++i) {
    const int y = static_cast<int>(i / edges.step);
    const int x = static_cast<int>(i % edges.step);
    if (!(x < 2 && y < 2)) {
      ASSERT_EQ(edges.storage[i], edgesBefore[i]) << i;
    }
  }

  BlendImages im(4, 3);
  // Only the frame header shrinks to 1x2; the threshold of 10 makes every pixel quiet and rate 1
  // copies 0.9 just there, leaving 0.2 elsewhere.
  im.frame.header.width = 1;
  im.frame.header.height = 2;
  im.frame.fillFloat(0.9f);
  im.background.fillFloat(0.2f);
  im.blend(10.0f, 3, 1, 1.0f);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(im.background.f(x, y), x < 1 && y < 2 ? 0.9f : 0.2f) << x << "," << y;
}

}  // namespace
