// The detector's pixel loops on every instruction-set path against the
// baseline path, bit for bit, on the same inputs: each loop on its own over
// random planes, and the whole detector over a moving scene. Paths the CPU
// cannot run are skipped and named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "cpu_path.h"
#include "detector.h"
#include "detector_rows.h"

using namespace tracksift;

namespace {

constexpr CpuPath kWiderPaths[] = {CpuPath::avx2, CpuPath::avx512};

const char *name_of(CpuPath path) {
  return path == CpuPath::avx2 ? "avx2" : path == CpuPath::avx512 ? "avx512" : "baseline";
}

class CpuPaths : public ::testing::Test {
 protected:
  void TearDown() override { reset_path(); }

  // Runs `work` on the baseline path and on each wider path the CPU has;
  // its results must be equal.
  template <typename Work>
  void expect_same_on_every_path(Work work) {
    ASSERT_TRUE(force_path(CpuPath::baseline));
    const auto expected = work();
    int compared = 0;
    for (CpuPath path : kWiderPaths) {
      if (!force_path(path)) {
        std::printf("path %s: not run by this CPU, skipped\n", name_of(path));
        continue;
      }
      EXPECT_TRUE(work() == expected) << "path " << name_of(path);
      ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "this CPU runs the baseline path only";
  }
};

std::vector<uint32_t> bits_of(const std::vector<float> &values) {
  std::vector<uint32_t> bits(values.size());
  std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
  return bits;
}

// A model and planes where about half the pixels are quiet: the rest have a
// changed brightness, no mode, or a mark in a mask, alone or in runs.
struct RandomPlanes {
  explicit RandomPlanes(size_t pixels, uint32_t seed)
      : background(pixels),
        counts(pixels),
        shadow(pixels),
        changed(pixels),
        foreground(pixels),
        luma(pixels) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t i = 0; i < pixels; ++i) {
      const float mean = 20.0f + 200.0f * unit(random);
      background[i] = mean;
      // Brightness near the mode: within the limit, just on it, or beyond.
      const float offset = (unit(random) < 0.8f ? 10.0f : 40.0f) * (2.0f * unit(random) - 1.0f);
      luma[i] = (mean + offset) / 255.0f;
      const float roll = unit(random);
      counts[i] = roll < 0.03f ? 0 : static_cast<uint8_t>(1 + (i % 4));
      shadow[i] = roll > 0.97f;
      foreground[i] = roll > 0.94f && roll <= 0.97f;
      changed[i] = roll > 0.91f && roll <= 0.94f;
    }
  }

  // The planes, with the differences at `gain` on the path in use.
  ChangePlanes planes(float gain) {
    difference.resize(luma.size());
    detector_rows().differences(background.data(), counts.data(), luma.data(), luma.size(), gain,
                                difference.data());
    return {counts.data(),     shadow.data(),     changed.data(),
            foreground.data(), difference.data(), luma.size()};
  }

  std::vector<float> background;
  std::vector<uint8_t> counts, shadow, changed, foreground;
  std::vector<float> luma, difference;
};

TEST_F(CpuPaths, DifferencesAreTheSame) {
  RandomPlanes planes(4099, 5);
  expect_same_on_every_path([&] {
    std::vector<uint32_t> bits;
    for (float gain : {1.0f, 0.93f}) {
      planes.planes(gain);
      const std::vector<uint32_t> some = bits_of(planes.difference);
      bits.insert(bits.end(), some.begin(), some.end());
    }
    return bits;
  });
}

TEST_F(CpuPaths, QuietSpansAreTheSame) {
  RandomPlanes planes(4099, 7);
  expect_same_on_every_path([&] {
    std::vector<int32_t> spans;
    const DetectorRows &rows = detector_rows();
    for (float gain : {1.0f, 0.93f}) {
      const ChangePlanes p = planes.planes(gain);
      for (size_t i = 0; i + 4 <= planes.luma.size(); i += 4) {
        const int32_t limit_quads = static_cast<int32_t>((planes.luma.size() - i) / 4);
        spans.push_back(rows.quiet_span(p, i, limit_quads, 20.0f));
        spans.push_back(rows.quiet_span(p, i, std::min(limit_quads, 3), 20.0f));
      }
    }
    return spans;
  });
}

TEST_F(CpuPaths, MarksAtALevelAreTheSame) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> values(1000);
  for (float &v : values) v = unit(random);
  values[5] = 0.34f;  // on the level itself
  expect_same_on_every_path([&] {
    std::vector<uint8_t> marks;
    for (int32_t count : {0, 1, 15, 16, 17, 63, 64, 65, 999}) {
      std::vector<uint8_t> mask(static_cast<size_t>(count) + 1, 7);
      detector_rows().at_least(values.data() + 1, count, 0.34f, mask.data());
      marks.insert(marks.end(), mask.begin(), mask.end());  // the 7 past the end stays
    }
    return marks;
  });
}

// One row of the neighbourhood test, as the detector marked it pixel by
// pixel: the mean of the 3 x 3 sums (columns first, the row's ends
// repeated) and the pixel's own difference on the same side of the limit.
std::vector<uint8_t> local_marks_one_by_one(const float *up, const float *mid, const float *down,
                                            int32_t width, float limit) {
  std::vector<float> columns(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) columns[x] = up[x] + mid[x] + down[x];
  std::vector<uint8_t> marks(static_cast<size_t>(width));
  const int32_t last = width - 1;
  auto mark = [&](int32_t x, float sum) {
    const float m = sum * (1.0f / 9), d = mid[x];
    marks[x] = m > limit && d > limit ? 1 : (m < -limit && d < -limit ? 3 : 0);
  };
  mark(0, columns[0] + columns[0] + columns[std::min(1, last)]);
  for (int32_t x = 1; x < last; ++x) mark(x, columns[x - 1] + columns[x] + columns[x + 1]);
  if (last > 0) mark(last, columns[last - 1] + columns[last] + columns[last]);
  return marks;
}

TEST_F(CpuPaths, LocalMarksAreTheSameAsOneByOne) {
  constexpr float kLimit = 8.0f;
  std::mt19937 random(13);
  std::uniform_real_distribution<float> difference(-30.0f, 30.0f);
  std::vector<float> planes(3 * 97);
  for (float &v : planes) v = difference(random);
  planes[10] = kLimit;  // on the limit itself
  planes[97 + 11] = -kLimit;
  const float *up = planes.data(), *mid = up + 97, *down = mid + 97;
  expect_same_on_every_path([&] {
    std::vector<uint32_t> seen;
    for (int32_t width : {1, 2, 3, 4, 5, 8, 9, 16, 17, 31, 33, 64, 97}) {
      std::vector<float> columns(static_cast<size_t>(width));
      std::vector<uint8_t> marks(static_cast<size_t>(width) + 1, 7);  // a guard after the row
      detector_rows().local_marks(up, mid, down, width, kLimit, 1, 3, columns.data(), marks.data());
      EXPECT_EQ(marks.back(), 7) << width;
      marks.pop_back();
      EXPECT_EQ(marks, local_marks_one_by_one(up, mid, down, width, kLimit)) << width;
      const std::vector<uint32_t> bits = bits_of(columns);
      seen.insert(seen.end(), bits.begin(), bits.end());
      seen.insert(seen.end(), marks.begin(), marks.end());
    }
    return seen;
  });
}

TEST_F(CpuPaths, LightRatiosAreTheSame) {
  const RandomPlanes planes(97 * 61, 3);
  expect_same_on_every_path([&] {
    std::vector<float> ratios;
    detector_rows().light_ratios(planes.background.data(), planes.luma.data(), 97, 61, &ratios);
    return bits_of(ratios);
  });
}

// A textured floor, two walkers and a change of light; the width is no
// multiple of any vector width.
std::vector<uint8_t> scene_picture(int32_t width, int32_t height, int32_t frame) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  const double light = frame >= 20 ? 0.9 : 1.0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const double grain = ((x * 7 + y * 13) % 11) - 5.0;
      uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>((150 + grain) * light);
      p[1] = static_cast<uint8_t>((145 + grain) * light);
      p[2] = static_cast<uint8_t>((135 + grain) * light);
      const bool first = x >= 5 + 3 * frame && x < 17 + 3 * frame && y >= 20 && y < 50;
      const bool second = x >= 90 - 2 * frame && x < 100 - 2 * frame && y >= 30 && y < 66;
      if (first || second) {
        p[0] = first ? 60 : 200;
        p[1] = 70;
        p[2] = first ? 180 : 40;
      }
    }
  return rgb;
}

TEST_F(CpuPaths, DetectorGivesTheSameMasksAndObjects) {
  constexpr int32_t kWidth = 101, kHeight = 75;
  expect_same_on_every_path([&] {
    DetectorSettings settings;
    settings.min_area = 20;
    Detector detector(kWidth, kHeight, settings);
    std::vector<int32_t> seen;
    std::vector<uint8_t> masks;
    for (int32_t frame = 0; frame < 30; ++frame) {
      const std::vector<uint8_t> picture = scene_picture(kWidth, kHeight, frame);
      for (const Detection &d : detector.process(picture.data(), {}))
        seen.insert(seen.end(), {frame, d.box.left, d.box.top, d.box.right, d.box.bottom, d.area});
      masks.insert(masks.end(), detector.foreground().begin(), detector.foreground().end());
      masks.insert(masks.end(), detector.shadow().begin(), detector.shadow().end());
    }
    EXPECT_FALSE(seen.empty());
    return std::make_pair(seen, masks);
  });
}

}  // namespace
