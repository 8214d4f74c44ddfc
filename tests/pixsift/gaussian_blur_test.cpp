// Gaussian blur: edge and corner values, bit-exact agreement with the
// two-pass definition, strides, identity kernel and rejected arguments.
#include "pixsift.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Rounds to `places` decimals, to compare with figures given to that many.
double rounded(double value, int places) {
  // For example rounded(0.72593142, 7) gives 0.7259314, which the checks below compare with
  // EXPECT_EQ against a literal of seven places.
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

// Taps by their definition: single precision except the exponential and the
// product with the normalising constant.
std::vector<float> referenceTaps(int size, float sigma) {
  // t is -1/(2 sigma squared), formed in double and then narrowed; for sigma 1 it is -0.5.
  const float t = -static_cast<float>(0.5 / sigma / sigma);
  // 0.398942280401433 is 1/sqrt(2 pi); it divides out when the taps are normalised, but
  // multiplying by it still changes float rounding, which the bit-for-bit comparison sees.
  const float c = static_cast<float>(0.398942280401433 / sigma);
  std::vector<float> taps(size);
  float sum = 0.0f;
  for (int j = 0; j < size; ++j) {
    // d runs from -size/2 to size/2, so for size 5 the offsets are -2, -1, 0, 1, 2 and the taps
    // are symmetric.
    const float d = static_cast<float>(j - size / 2);
    taps[j] = static_cast<float>(std::exp(static_cast<double>(d * d * t)) * c);
  }
  // Summed and divided in single precision in index order, since a different order could change
  // the last bit.
  for (float tap : taps) sum += tap;
  for (float &tap : taps) tap /= sum;
  return taps;
}

// Two-pass blur by its definition, on a strided plane.
void referenceBlur(std::vector<float> &data, int lines, int length, int lineStride,
                   int sampleStride, float sigma, int size) {
  const std::vector<float> taps = referenceTaps(size, sigma);
  const int h = size / 2;
  auto at = [&](int l, int s) -> float & { return data[l * lineStride + s * sampleStride]; };
  // The horizontal result is kept dense, line after line, so the second pass reads it without the
  // strides and the plane itself is only written at the end.
  std::vector<float> scratch(static_cast<std::size_t>(lines) * length, 0.0f);
  for (int l = 0; l < lines; ++l)
    for (int s = 0; s < length; ++s) {
      float sum = 0.0f;
      for (int j = 0; j < size; ++j) {
        // Tap j weighs the sample h - j places to the right; samples outside the line add nothing
        // and the taps are not renormalised, so values near the ends fall. With size 3 and sigma 1
        // an all-ones line gives 0.4518628 + 0.2740686 = 0.7259314 at its first sample.
        const int src = s + h - j;
        if (src >= 0 && src < length) sum += taps[j] * at(l, src);
      }
      scratch[l * length + s] = sum;
    }
  for (int l = 0; l < lines; ++l)
    for (int s = 0; s < length; ++s) {
      float sum = 0.0f;
      for (int j = 0; j < size; ++j) {
        // Same rule down the columns of the horizontal result, writing back through the strides.
        const int src = l + h - j;
        if (src >= 0 && src < lines) sum += taps[j] * scratch[src * length + s];
      }
      at(l, s) = sum;
    }
}

TEST(GaussianBlur, UniformPlaneDarkensAtEdgesAndCorners) {
  const int n = 6;
  std::vector<float> plane(n * n, 1.0f);
  ASSERT_EQ(applyGaussianBlur(plane.data(), n, n, n, 1, 1.0f, 3), PIXSIFT_BLUR_OK);
  // An interior sample gets every tap in both passes, so it stays 1 up to float rounding.
  EXPECT_NEAR(plane[2 * n + 2], 1.0f, 2e-7);
  EXPECT_EQ(rounded(plane[2 * n + 0], 7), 0.7259314);  // left edge
  EXPECT_EQ(rounded(plane[0 * n + 3], 7), 0.7259314);  // top edge
  // The corner loses a tap in both directions: 0.7259314 squared is 0.5269764.
  EXPECT_EQ(rounded(plane[0], 7), 0.5269764);          // corner
  EXPECT_EQ(rounded(plane[n * n - 1], 7), 0.5269764);
}

TEST(GaussianBlur, ImpulseResponseIsTheProductOfTaps) {
  const int n = 7;
  std::vector<float> plane(n * n, 0.0f);
  plane[3 * n + 3] = 1.0f;
  ASSERT_EQ(applyGaussianBlur(plane.data(), n, n, n, 1, 1.0f, 5), PIXSIFT_BLUR_OK);
  const std::vector<float> taps = referenceTaps(5, 1.0f);
  const double listed[5] = {0.0544887, 0.2442013, 0.4026200, 0.2442013, 0.0544887};
  for (int j = 0; j < 5; ++j) EXPECT_EQ(rounded(taps[j], 7), listed[j]) << j;
  for (int l = 0; l < n; ++l)
    for (int s = 0; s < n; ++s) {
      // The impulse sits at 3 and h is 2, so output (l, s) takes taps[l - 1] vertically and taps[s
      // - 1] horizontally; each pass adds one non-zero product to zeros, hence the exact
      // comparison.
      const int jl = l + 2 - 3, js = s + 2 - 3;
      const bool inside = jl >= 0 && jl < 5 && js >= 0 && js < 5;
      EXPECT_EQ(plane[l * n + s], inside ? taps[jl] * taps[js] : 0.0f) << l << "," << s;
    }
}

struct StrideCase {
  const char *name;
  int lines, length, lineStride, sampleStride, size;
  float sigma;
};

class BlurReferenceTest : public ::testing::TestWithParam<StrideCase> {};

TEST_P(BlurReferenceTest, MatchesTheTwoPassDefinitionBitForBit) {
  const StrideCase c = GetParam();
  // Index of the last sample plus one; for interleaved_channel that is 8 * 33 + 10 * 3 + 1 = 295.
  const std::size_t span = static_cast<std::size_t>(c.lines - 1) * c.lineStride +
                           static_cast<std::size_t>(c.length - 1) * c.sampleStride + 1;
  // Eight floats past the plane, and the gaps that the strides skip, are compared too, so any
  // write outside the chosen samples shows up.
  std::vector<float> data(span + 8);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (float &v : data) v = value(random);
  std::vector<float> expected = data;
  referenceBlur(expected, c.lines, c.length, c.lineStride, c.sampleStride, c.sigma, c.size);
  ASSERT_EQ(applyGaussianBlur(data.data(), c.lines, c.length, c.lineStride, c.sampleStride, c.sigma,
                              c.size),
            PIXSIFT_BLUR_OK);
  EXPECT_EQ(0, std::memcmp(data.data(), expected.data(), data.size() * sizeof(float)));
}

// columns_as_lines walks the plane transposed, with a line stride of 1; smallest_allowed_plane is
// 4 x 4 with kernel 5, which is accepted while 3 lines or 3 samples are rejected below.
INSTANTIATE_TEST_SUITE_P(
    Planes, BlurReferenceTest,
    ::testing::Values(StrideCase{"plain_5", 24, 32, 32, 1, 5, 1.0f},
                      StrideCase{"plain_7_wide_sigma", 16, 20, 20, 1, 7, 2.5f},
                      StrideCase{"padded_rows", 10, 12, 15, 1, 3, 0.7f},
                      StrideCase{"interleaved_channel", 9, 11, 33, 3, 5, 1.2f},
                      StrideCase{"columns_as_lines", 12, 8, 1, 12, 3, 1.0f},
                      StrideCase{"smallest_allowed_plane", 4, 4, 4, 1, 5, 1.0f},
                      StrideCase{"one_line_kernel_1", 1, 5, 5, 1, 1, 1.0f},
                      StrideCase{"narrow_sigma_kernel_9", 9, 9, 9, 1, 9, 0.3f},
                      StrideCase{"long_lines_kernel_3", 12, 150, 150, 1, 3, 1.0f},
                      StrideCase{"long_padded_lines_kernel_5", 13, 150, 161, 1, 5, 1.0f},
                      StrideCase{"long_lines_kernel_11", 14, 40, 40, 1, 11, 2.0f}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GaussianBlur, KernelOfOneLeavesThePlaneUnchanged) {
  std::vector<float> plane = {0.1f, 0.25f, 0.7f, 1.0f, 0.0f, 0.33f};
  const std::vector<float> before = plane;
  // A single tap is exactly 1, so each product and sum is the sample itself.
  ASSERT_EQ(applyGaussianBlur(plane.data(), 2, 3, 3, 1, 0.8f, 1), PIXSIFT_BLUR_OK);
  EXPECT_EQ(plane, before);
}

TEST(GaussianBlur, OnlyTheChosenChannelOfAnInterleavedImageChanges) {
  const int width = 8, height = 6;
  std::vector<float> image(3 * width * height);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(i % 17) / 17.0f;
  const std::vector<float> before = image;
  // Sample stride 3 and line stride 3 * width pick the first channel of each pixel.
  ASSERT_EQ(applyGaussianBlur(image.data(), height, width, 3 * width, 3, 1.0f, 3), PIXSIFT_BLUR_OK);
  int changed = 0;
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (i % 3 != 0) {
      EXPECT_EQ(image[i], before[i]) << i;
    } else {
      // Only counted: a blurred sample may happen to keep its value, but at least one must change.
      changed += image[i] != before[i];
    }
  }
  EXPECT_GT(changed, 0);
}

struct RejectCase {
  const char *name;
  int lines, length;
  float sigma;
  int size;
};

class BlurRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(BlurRejectTest, ReturnsOneAndLeavesThePlaneUntouched) {
  const RejectCase c = GetParam();
  // The single 0.9 means a blur would change some values, so any write before the rejection shows.
  std::vector<float> plane(64, 0.5f);
  plane[5] = 0.9f;
  const std::vector<float> before = plane;
  EXPECT_EQ(applyGaussianBlur(plane.data(), c.lines, c.length, 8, 1, c.sigma, c.size),
            PIXSIFT_BLUR_REJECTED);
  EXPECT_EQ(plane, before);
}

INSTANTIATE_TEST_SUITE_P(Arguments, BlurRejectTest,
                         ::testing::Values(RejectCase{"even_kernel", 8, 8, 1.0f, 4},
                                           RejectCase{"sigma_zero", 8, 8, 0.0f, 3},
                                           RejectCase{"sigma_negative", 8, 8, -1.0f, 3},
                                           RejectCase{"sigma_nan", 8, 8, NAN, 3},
                                           RejectCase{"kernel_zero", 8, 8, 1.0f, 0},
                                           RejectCase{"kernel_negative_odd", 8, 8, 1.0f, -3},
                                           RejectCase{"too_few_samples", 8, 3, 1.0f, 5},
                                           RejectCase{"too_few_lines", 3, 8, 1.0f, 5},
                                           RejectCase{"negative_lines", -1, 8, 1.0f, 1},
                                           RejectCase{"negative_length", 8, -2, 1.0f, 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GaussianBlur, EmptyPlaneIsAccepted) {
  float untouched = 0.25f;
  // With no lines and no samples nothing is read or written.
  EXPECT_EQ(applyGaussianBlur(&untouched, 0, 0, 0, 1, 1.0f, 1), PIXSIFT_BLUR_OK);
  EXPECT_EQ(untouched, 0.25f);
}

// Lines without samples, or samples without lines, hold no float, so the
// plane may be null: nothing is read (the sanitizer builds check that no
// copy is made from the null pointer).
TEST(GaussianBlur, PlaneWithoutSamplesMayBeNull) {
  const int sizes[][2] = {{3, 0}, {0, 5}, {0, 0}};
  for (const auto &size : sizes) {
    EXPECT_EQ(applyGaussianBlur(nullptr, size[0], size[1], size[1], 1, 1.0f, 1), PIXSIFT_BLUR_OK)
        << size[0] << " lines of " << size[1] << " samples";
  }
}

}  // namespace
