// Every instruction-set path of the filters against the baseline path, bit for
// bit, on the same inputs. Paths the CPU cannot run are skipped and named.
#include "cpu_path.h"
#include "pixsift.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using pixsift::CpuPath;

constexpr CpuPath kWiderPaths[] = {CpuPath::avx2, CpuPath::avx512};

const char *nameOf(CpuPath path) {
  switch (path) {
    case CpuPath::avx2:
      return "avx2";
    case CpuPath::avx512:
      return "avx512";
    default:
      return "baseline";
  }
}

// Bytes of a float array, so that -0 and +0 (and NaN payloads) differ.
std::vector<std::uint32_t> bitsOf(const std::vector<float> &values) {
  std::vector<std::uint32_t> bits(values.size());
  std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
  return bits;
}

class CpuPaths : public ::testing::Test {
 protected:
  void TearDown() override { pixsift::resetPath(); }

  // Runs `work` on the baseline path and on each wider path the CPU has; it
  // returns the results, which must be equal.
  template <typename Result>
  void expectSameOnEveryPath(const std::function<Result()> &work) {
    ASSERT_TRUE(pixsift::forcePath(CpuPath::baseline));
    const Result expected = work();
    int compared = 0;
    for (CpuPath path : kWiderPaths) {
      if (!pixsift::forcePath(path)) {
        std::printf("path %s: not run by this CPU, skipped\n", nameOf(path));
        continue;
      }
      EXPECT_EQ(work(), expected) << "path " << nameOf(path);
      ++compared;
    }
    if (compared == 0) {
      GTEST_SKIP() << "this CPU runs the baseline path only";
    }
  }
};

TEST_F(CpuPaths, ForcingAPathIsSeenAndResetRestoresTheCpuChoice) {
  ASSERT_TRUE(pixsift::forcePath(CpuPath::baseline));
  EXPECT_EQ(pixsift::activePath(), CpuPath::baseline);
  pixsift::resetPath();
  const CpuPath chosen = pixsift::activePath();
  EXPECT_TRUE(pixsift::pathSupported(chosen));
  for (CpuPath path : kWiderPaths) {
    if (static_cast<int>(path) > static_cast<int>(chosen)) {
      EXPECT_FALSE(pixsift::pathSupported(path));
      EXPECT_FALSE(pixsift::forcePath(path));
      EXPECT_EQ(pixsift::activePath(), chosen);
    }
  }
}

// Blur cases: sizes around the vector widths, strided planes, several kernels.
struct BlurCase {
  int lines, length, kernel;
  float sigma;
  int sampleStride;  // the plane is channel 0 of this many interleaved channels
};

TEST_F(CpuPaths, GaussianBlur) {
  const BlurCase cases[] = {{6, 6, 3, 1.0f, 1},    {23, 37, 5, 1.0f, 1}, {17, 64, 5, 0.7f, 1},
                            {9, 33, 7, 2.0f, 3},   {40, 15, 9, 3.0f, 1}, {4, 100, 1, 1.0f, 1},
                            {31, 31, 31, 5.0f, 1}, {16, 16, 5, 1.0f, 2}, {13, 150, 5, 1.0f, 1},
                            {12, 70, 3, 0.8f, 3}};
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  for (const BlurCase &c : cases) {
    std::vector<float> plane(static_cast<std::size_t>(c.lines) * c.length * c.sampleStride);
    for (float &v : plane) v = sample(random);
    plane[1] = -0.0f;
    plane[plane.size() / 2] = 0.0f;
    expectSameOnEveryPath<std::vector<std::uint32_t>>([&] {
      std::vector<float> blurred = plane;
      EXPECT_EQ(applyGaussianBlur(blurred.data(), c.lines, c.length, c.length * c.sampleStride,
                                  c.sampleStride, c.sigma, c.kernel),
                PIXSIFT_BLUR_OK);
      return bitsOf(blurred);
    });
  }
}

// Every byte value in every channel, each next to 51 different pairs of the
// other two, and frame sizes that leave remainders.
TEST_F(CpuPaths, RGBtoYCbCrOnEveryByteValue) {
  std::vector<unsigned char> rgb;
  for (int v = 0; v < 256; ++v) {
    for (int k = 0; k < 51; ++k) {
      rgb.insert(rgb.end(),
                 {static_cast<unsigned char>(v), static_cast<unsigned char>((v * 5 + k) & 255),
                  static_cast<unsigned char>((v * 11 + 3 * k) & 255)});
    }
  }
  const int pixels = static_cast<int>(rgb.size() / 3);
  for (int width : {pixels, 1, 7, 63}) {
    const int height = width == pixels ? 1 : pixels / width;
    expectSameOnEveryPath<std::vector<std::uint32_t>>([&] {
      const std::size_t n = static_cast<std::size_t>(width) * height;
      std::vector<float> planes(3 * n + 3, -1.0f);  // one guard float after each plane
      RGBtoYCbCr(width, height, rgb.data(), planes.data(), planes.data() + n + 1,
                 planes.data() + 2 * n + 2);
      return bitsOf(planes);
    });
  }
}

// All 2^24 colours, one blue value at a time: the wide paths leave out
// additions of 0 that only change the sign of a zero term, which must never
// reach a result. The first colour that differs is named.
TEST_F(CpuPaths, RGBtoYCbCrOnEveryColour) {
  constexpr int kSide = 256;
  constexpr std::size_t kColours = kSide * kSide;
  std::vector<unsigned char> rgb(3 * kColours);
  std::vector<float> expected(3 * kColours), actual(3 * kColours);
  auto convert = [&](std::vector<float> &planes) {
    RGBtoYCbCr(kSide, kSide, rgb.data(), planes.data(), planes.data() + kColours,
               planes.data() + 2 * kColours);
  };
  int compared = 0;
  for (CpuPath path : kWiderPaths) {
    if (!pixsift::pathSupported(path)) {
      continue;
    }
    ++compared;
    for (int blue = 0; blue < kSide; ++blue) {
      for (std::size_t i = 0; i < kColours; ++i) {
        rgb[3 * i] = static_cast<unsigned char>(i & 255);
        rgb[3 * i + 1] = static_cast<unsigned char>(i >> 8);
        rgb[3 * i + 2] = static_cast<unsigned char>(blue);
      }
      ASSERT_TRUE(pixsift::forcePath(CpuPath::baseline));
      convert(expected);
      ASSERT_TRUE(pixsift::forcePath(path));
      convert(actual);
      if (std::memcmp(expected.data(), actual.data(), expected.size() * sizeof(float)) != 0) {
        std::size_t at = 0;
        while (std::memcmp(&expected[at], &actual[at], sizeof(float)) == 0) {
          ++at;
        }
        const std::size_t colour = at % kColours;
        FAIL() << "path " << nameOf(path) << ", colour " << colour % kSide << " " << colour / kSide
               << " " << blue << ", plane " << at / kColours << ": " << actual[at] << " instead of "
               << expected[at];
      }
    }
  }
  if (compared == 0) {
    GTEST_SKIP() << "this CPU runs the baseline path only";
  }
}

// A model learning a noisy scene with moving blocks, some pixels learning
// slowly, for sizes with and without a remainder: every frame's masks and
// the whole model state after it. The dark scene lowers the background
// threshold below the match factor, so that matching pixels can be foreground
// or shadow too.
TEST_F(CpuPaths, BackgroundModelUpdate) {
  struct Case {
    int width;
    float brightness;
  };
  for (const Case c : {Case{37, 1.0f}, Case{64, 1.0f}, Case{53, 0.2f}, Case{16, 0.2f}}) {
    const int width = c.width;
    const int height = 11;
    const int pixels = width * height;
    expectSameOnEveryPath<std::vector<std::uint32_t>>([&] {
      PixelBackgroundModel *model = cvCreatePixelBackgroundGMM(width, height);
      std::mt19937 random(11);
      std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
      std::vector<float> c0(pixels), c1(pixels), c2(pixels);
      std::vector<unsigned char> rate(pixels), fg(pixels), shadow(pixels);
      std::vector<std::uint32_t> seen;
      for (int frame = 0; frame < 60; ++frame) {
        for (int i = 0; i < pixels; ++i) {
          const int x = i % width;
          const bool block = (x + frame) % 23 < 5 && frame % 7 != 3;
          const bool shade = (x + frame) % 23 == 6;
          c0[i] = c.brightness * ((block ? 0.9f : shade ? 0.4f : 0.5f) + noise(random));
          c1[i] = (block ? 0.2f : 0.45f) + noise(random);
          c2[i] = 0.55f + noise(random);
          rate[i] = (i % 13 == 0 || frame % 17 == 0) ? 1 : 0;
        }
        if (frame == 20) c0[3] = 0.0f;  // a black sample
        cvUpdatePixelBackgroundGMM(model, rate.data(), c0.data(), c1.data(), c2.data(), fg.data(),
                                   shadow.data());
        seen.insert(seen.end(), fg.begin(), fg.end());
        seen.insert(seen.end(), shadow.begin(), shadow.end());
      }
      for (int i = 0; i < pixels; ++i) {
        seen.push_back(model->modeCounts[i]);
        for (int k = 0; k < model->modeCounts[i]; ++k) {
          const BackgroundMode &m = model->modes[4 * i + k];
          const std::vector<float> fields{m.variance, m.mean[0], m.mean[1], m.mean[2], m.weight};
          const std::vector<std::uint32_t> bits = bitsOf(fields);
          seen.insert(seen.end(), bits.begin(), bits.end());
        }
      }
      const std::vector<float> limits{model->backgroundThreshold, model->initialVariance};
      const std::vector<std::uint32_t> limitBits = bitsOf(limits);
      seen.insert(seen.end(), limitBits.begin(), limitBits.end());
      cvReleasePixelBackgroundGMM(&model);
      return seen;
    });
  }
}

// Mode records set by hand, of the kinds a scene rarely or never reaches but
// a host may hold: any of the four modes (or none) close to the sample,
// weights near one another (so that a learning mode overtakes the one before
// it), tiny (so that a mode is pruned before the one that matches), zero or
// out of order, variances at and beyond the floor and the ceiling. Every path
// learns the same five frames from the same states, handing out the heaviest
// modes' channel 0.
TEST_F(CpuPaths, BackgroundModelUpdateFromSetStates) {
  const int width = 53;
  const int height = 7;
  const int pixels = width * height;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> pick(0, 1 << 20);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<unsigned char> counts(pixels);
  std::vector<BackgroundMode> modes(4 * static_cast<std::size_t>(pixels));
  std::vector<float> c0(pixels), c1(pixels), c2(pixels);
  const float weights[] = {0.5f, 0.49f, 0.4999f, 0.5001f, 1e-4f, 3e-4f, 0.0f, 0.25f, 1.0f, 0.02f};
  const float variances[] = {4.0f, 3.0f, 11.0f, 55.0f, 60.0f, 20.0f};
  for (int i = 0; i < pixels; ++i) {
    c0[i] = unit(random);
    c1[i] = unit(random);
    c2[i] = unit(random);
    counts[i] = static_cast<unsigned char>(pick(random) % 5);
    const int close = pick(random) % 5;  // the mode near the sample, 4 for none
    for (int k = 0; k < 4; ++k) {
      BackgroundMode &m = modes[4 * static_cast<std::size_t>(i) + k];
      const float offset = k == close ? 2.0f * unit(random) : 40.0f + 100.0f * unit(random);
      m.variance = variances[pick(random) % 6];
      m.mean[0] = 255.0f * c0[i] + offset;
      m.mean[1] = 255.0f * c1[i] - offset * unit(random);
      m.mean[2] = 255.0f * c2[i] + offset * unit(random);
      m.weight = weights[pick(random) % 10];
    }
  }
  expectSameOnEveryPath<std::vector<std::uint32_t>>([&] {
    PixelBackgroundModel *model = cvCreatePixelBackgroundGMM(width, height);
    std::copy(counts.begin(), counts.end(), model->modeCounts);
    std::copy(modes.begin(), modes.end(), model->modes);
    std::vector<unsigned char> rate(pixels), fg(pixels), shadow(pixels);
    std::vector<float> background(pixels);
    for (int i = 0; i < pixels; ++i) rate[i] = i % 7 == 0;
    std::vector<std::uint32_t> seen;
    for (int frame = 0; frame < 5; ++frame) {
      cvUpdatePixelBackgroundGMMEx(model, rate.data(), c0.data(), c1.data(), c2.data(), fg.data(),
                                   shadow.data(), background.data());
      // The plane handed out is mode 0's channel 0, whatever the mode's state.
      for (int i = 0; i < pixels; ++i) {
        EXPECT_EQ(0, std::memcmp(&background[i], &model->modes[4 * i].mean[0], sizeof(float)))
            << "pixel " << i;
      }
      seen.insert(seen.end(), fg.begin(), fg.end());
      seen.insert(seen.end(), shadow.begin(), shadow.end());
      seen.insert(seen.end(), model->modeCounts, model->modeCounts + pixels);
      std::vector<float> fields(reinterpret_cast<const float *>(model->modes),
                                reinterpret_cast<const float *>(model->modes + 4 * pixels));
      const std::vector<std::uint32_t> bits = bitsOf(fields);
      seen.insert(seen.end(), bits.begin(), bits.end());
    }
    cvReleasePixelBackgroundGMM(&model);
    return seen;
  });
}

}  // namespace
