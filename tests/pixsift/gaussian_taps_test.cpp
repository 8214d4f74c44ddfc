// The blur kernel to the digits given for it.
#include "gaussian_taps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct TapCase {
  const char *name;
  int size;
  float sigma;
  std::vector<double> taps;  // to seven places
};

class GaussianTapsTest : public ::testing::TestWithParam<TapCase> {};

TEST_P(GaussianTapsTest, MatchTheListedDigits) {
  const TapCase &c = GetParam();
  std::vector<float> taps(c.size);
  pixsift::gaussianTaps(taps.data(), c.size, c.sigma);
  for (int j = 0; j < c.size; ++j) {
    // round(x * 1e7) / 1e7 and the listed literal are the same double when the digits agree, so
    // EXPECT_EQ can compare them exactly.
    EXPECT_EQ(std::round(taps[j] * 1e7) / 1e7, c.taps[j]) << j;
    // The taps must be mirror images to the last bit, not just to seven places.
    EXPECT_EQ(taps[j], taps[c.size - 1 - j]) << "symmetric at " << j;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, GaussianTapsTest,
    ::testing::Values(
        TapCase{"size3_sigma1", 3, 1.0f, {0.2740686, 0.4518628, 0.2740686}},
        TapCase{"size5_sigma1", 5, 1.0f, {0.0544887, 0.2442013, 0.4026200, 0.2442013, 0.0544887}},
        TapCase{"size1", 1, 3.0f, {1.0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GaussianTaps, SingleTapIsExactlyOne) {
  float tap = 0.0f;
  pixsift::gaussianTaps(&tap, 1, 0.7f);
  // Compared exactly, not to seven places, and with a sigma different from the size1 case above.
  EXPECT_EQ(tap, 1.0f);
}

}  // namespace
