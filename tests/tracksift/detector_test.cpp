// The detector on small hand-made pictures: what the clean-up keeps, which
// pieces it joins into one object, what it takes for shadow; and the median
// that measures the change of light.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "detector.h"

using namespace tracksift;

namespace {

constexpr int32_t kWidth = 96, kHeight = 72;

// A floor with a fixed fine texture, as a camera sees tiles or asphalt.
std::vector<uint8_t> floor_picture(double light = 1.0) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x) {
      double grain = ((x * 7 + y * 13) % 11) - 5.0;
      uint8_t *p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      p[0] = static_cast<uint8_t>(std::lround((150 + grain) * light));
      p[1] = static_cast<uint8_t>(std::lround((145 + grain) * light));
      p[2] = static_cast<uint8_t>(std::lround((135 + grain) * light));
    }
  return rgb;
}

void paint(std::vector<uint8_t> *rgb, const Box &b, uint8_t r, uint8_t g, uint8_t bl) {
  for (int32_t y = b.top; y < b.bottom; ++y)
    for (int32_t x = b.left; x < b.right; ++x) {
      uint8_t *p = &(*rgb)[(static_cast<size_t>(y) * kWidth + x) * 3];
      p[0] = r;
      p[1] = g;
      p[2] = bl;
    }
}

// The detector after it has learnt the floor, then given `picture`.
std::vector<Detection> detect(Detector *detector, const std::vector<uint8_t> &picture) {
  std::vector<uint8_t> floor = floor_picture();
  for (int32_t k = 0; k < 3; ++k) detector->process(floor.data(), {});
  return detector->process(picture.data(), {});
}

int32_t count(const std::vector<uint8_t> &mask, const Box &b) {
  int32_t n = 0;
  for (int32_t y = b.top; y < b.bottom; ++y)
    for (int32_t x = b.left; x < b.right; ++x) n += mask[static_cast<size_t>(y) * kWidth + x] != 0;
  return n;
}

DetectorSettings small_objects() {
  DetectorSettings settings;
  settings.min_area = 20;
  return settings;
}

}  // namespace

TEST(Detector, CleanUpKeepsOnePixelLimbsAndDropsSpecks) {
  Detector detector(kWidth, kHeight, small_objects());
  std::vector<uint8_t> picture = floor_picture();
  const Box arm{30, 10, 31, 50};
  paint(&picture, arm, 200, 40, 40);
  for (int32_t k = 0; k < 30; ++k) paint(&picture, {60 + k, 10 + k, 61 + k, 11 + k}, 40, 60, 200);
  for (int32_t k = 0; k < 6; ++k)
    paint(&picture, {8 + 12 * k, 62, 9 + 12 * k, 63}, 200, 40, 40);  // specks
  detect(&detector, picture);
  const std::vector<uint8_t> &fg = detector.foreground();
  EXPECT_GE(count(fg, arm), 38);  // the ends may go, the limb stays
  int32_t slant = 0;
  for (int32_t k = 0; k < 30; ++k) slant += fg[static_cast<size_t>(10 + k) * kWidth + 60 + k] != 0;
  EXPECT_GE(slant, 28);
  EXPECT_EQ(count(fg, {0, 58, kWidth, kHeight}), 0);
  // Nothing grew around the limb.
  EXPECT_EQ(count(fg, {28, 10, 30, 50}) + count(fg, {31, 10, 33, 50}), 0);
}

TEST(Detector, JoinsPiecesOfOneBodyButNotPeopleSideBySide) {
  Detector detector(kWidth, kHeight, small_objects());
  std::vector<uint8_t> picture = floor_picture();
  // One person cut at the collar: head 3 px above the body.
  paint(&picture, {10, 8, 16, 14}, 210, 170, 140);
  paint(&picture, {8, 17, 18, 50}, 190, 50, 45);
  // Three people in file, 3 px apart.
  for (int32_t k = 0; k < 3; ++k) paint(&picture, {40 + 13 * k, 20, 50 + 13 * k, 60}, 50, 80, 170);
  std::vector<Detection> found = detect(&detector, picture);
  ASSERT_EQ(found.size(), 4u);
  std::sort(found.begin(), found.end(),
            [](const Detection &a, const Detection &b) { return a.box.left < b.box.left; });
  EXPECT_EQ(found[0].box, (Box{8, 8, 18, 50}));
  for (int32_t k = 0; k < 3; ++k)
    EXPECT_EQ(found[1 + k].box, (Box{40 + 13 * k, 20, 50 + 13 * k, 60}));
}

TEST(Detector, DarkShadowIsNotAnObjectButDarkClothesAre) {
  Detector detector(kWidth, kHeight, small_objects());
  std::vector<uint8_t> picture = floor_picture();
  // A shadow at 55 % of the light: same colour, same texture.
  const Box shade{10, 40, 50, 60};
  std::vector<uint8_t> dark = floor_picture(0.55);
  for (int32_t y = shade.top; y < shade.bottom; ++y)
    for (int32_t x = shade.left; x < shade.right; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        size_t i = (static_cast<size_t>(y) * kWidth + x) * 3 + c;
        picture[i] = dark[i];
      }
  // Trousers of the floor's colour at 55 % of its brightness, but plain.
  const Box trousers{64, 20, 76, 60};
  paint(&picture, trousers, 82, 80, 74);
  std::vector<Detection> found = detect(&detector, picture);
  EXPECT_LE(count(detector.foreground(), shade), 10);
  EXPECT_GE(count(detector.shadow(), shade), 700);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].box, trousers);
}

// The floor under sensor noise of about `sigma` per channel (the sum of four
// uniform draws, near-normal), different in every frame.
std::vector<uint8_t> noisy(std::vector<uint8_t> rgb, double sigma, uint32_t frame) {
  std::mt19937 random(frame);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (uint8_t &v : rgb) {
    const double n =
        (unit(random) + unit(random) + unit(random) + unit(random) - 2.0) * sigma * 1.732;
    v = static_cast<uint8_t>(std::clamp<long>(std::lround(v + n), 0, 255));
  }
  return rgb;
}

// A person 3 standard deviations of the noise brighter than the floor, at
// night: no pixel on its own stands out, their neighbourhoods do. Beside
// them a shadow of the floor's colour, as dark, whose texture the noise
// hides: not an object.
TEST(Detector, FindsAFaintPersonInNoiseButNotAShadow) {
  Detector detector(kWidth, kHeight, small_objects());
  const std::vector<uint8_t> floor = floor_picture(0.5);
  uint32_t frame = 1;
  for (; frame < 30; ++frame) detector.process(noisy(floor, 10, frame).data(), {});
  std::vector<uint8_t> picture = floor;
  const Box person{20, 16, 34, 60};
  for (int32_t y = person.top; y < person.bottom; ++y)
    for (int32_t x = person.left; x < person.right; ++x)
      for (int32_t c = 0; c < 3; ++c) picture[(static_cast<size_t>(y) * kWidth + x) * 3 + c] += 20;
  const Box shade{56, 30, 90, 60};
  const std::vector<uint8_t> dark = floor_picture(0.5 * 0.7);
  for (int32_t y = shade.top; y < shade.bottom; ++y)
    for (int32_t x = shade.left; x < shade.right; ++x)
      for (int32_t c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * kWidth + x) * 3 + c;
        picture[i] = dark[i];
      }
  const std::vector<Detection> found = detector.process(noisy(picture, 10, frame).data(), {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_LE(std::abs(found[0].box.left - person.left), 2);
  EXPECT_LE(std::abs(found[0].box.right - person.right), 2);
  EXPECT_LE(std::abs(found[0].box.top - person.top), 2);
  EXPECT_LE(std::abs(found[0].box.bottom - person.bottom), 2);
  EXPECT_GE(count(detector.foreground(), person), person.width() * person.height() / 2);
}

TEST(Detector, UpperMedianIsTheValueNthElementPicks) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> ratio(0.0f, 3.0f);
  std::uniform_int_distribution<int> few(0, 3);
  std::vector<std::vector<float>> cases = {{1.0f},
                                           {2.0f, 1.0f},
                                           {0.0f, 0.0f, 5.0f},
                                           {1.0f, 1.0f, 1.0f, 1.0f},
                                           {7.5f, 0.25f, 1e-30f, 3e30f}};
  std::normal_distribution<float> near_one(1.0f, 0.01f);
  for (size_t size : {5u, 64u, 4800u, 4801u}) {
    std::vector<float> spread(size), repeated(size), clustered(size);
    for (size_t i = 0; i < size; ++i) {
      spread[i] = ratio(random);
      repeated[i] = 0.5f * static_cast<float>(few(random));  // many equal values
      clustered[i] = near_one(random);  // light ratios: most share their leading bits
    }
    cases.push_back(spread);
    cases.push_back(repeated);
    cases.push_back(clustered);
  }
  std::vector<uint32_t> scratch;  // kept across the cases, as the detector keeps it
  for (const std::vector<float> &values : cases) {
    std::vector<float> sorted = values;
    std::nth_element(sorted.begin(),
                     sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    EXPECT_EQ(upper_median(values), sorted[sorted.size() / 2]) << values.size() << " values";
    EXPECT_EQ(upper_median(values, &scratch), sorted[sorted.size() / 2]) << values.size();
  }
}

namespace {

// A bush of light and dark leaves, 4 x 4 pixels each, swayed `shift` pixels
// to the side (more at its top) over the floor; a camera's pixel takes the
// mean of what falls on it, so leaves' edges blend.
void paint_bush(std::vector<uint8_t> *rgb, const Box &b, double shift) {
  constexpr uint8_t kLight[] = {90, 150, 60}, kDark[] = {30, 80, 25};
  constexpr int32_t kLeaf = 4;
  for (int32_t y = b.top; y < b.bottom; ++y) {
    const double sway = shift * (b.bottom - y) / b.height();
    for (int32_t x = std::max(0, b.left + static_cast<int32_t>(std::floor(sway)));
         x <= std::min(kWidth - 1, b.right + static_cast<int32_t>(std::ceil(sway))); ++x) {
      // The pixel covers [x, x + 1) of the picture: [u, u + 1) of the bush.
      const double u = x - sway - b.left;
      const int32_t v = y - b.top;
      double sum[3] = {}, covered = 0;
      for (auto k = static_cast<int32_t>(std::floor(u));
           k <= static_cast<int32_t>(std::floor(u)) + 1; ++k) {
        const double part = std::min<double>(k + 1, u + 1) - std::max<double>(k, u);
        if (part <= 0 || k < 0 || k >= b.width()) continue;
        const bool dark = ((k / kLeaf) * 7 + (v / kLeaf) * 5) % 9 == 0;
        for (int32_t c = 0; c < 3; ++c) sum[c] += part * (dark ? kDark[c] : kLight[c]);
        covered += part;
      }
      if (covered <= 0) continue;
      uint8_t *p = &(*rgb)[(static_cast<size_t>(y) * kWidth + x) * 3];
      for (int32_t c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(std::lround(sum[c] + (1 - covered) * p[c]));
    }
  }
}

// The floor with the bush swayed as in frame `frame`, under light noise.
std::vector<uint8_t> bush_picture(const Box &bush, uint32_t frame) {
  std::vector<uint8_t> picture = floor_picture();
  paint_bush(&picture, bush, 12 * std::sin(frame * 0.4));
  return noisy(picture, 2, frame + 1);
}

struct Leftover {
  int32_t pixels = 0, objects = 0;
};

// What the detector still finds around the bush over the last 40 of 160
// frames of sway.
Leftover leaves_left(const DetectorSettings &settings, const Box &bush) {
  Detector detector(kWidth, kHeight, settings);
  Leftover left;
  for (uint32_t frame = 0; frame < 160; ++frame) {
    const size_t objects = detector.process(bush_picture(bush, frame).data(), {}).size();
    if (frame < 120) continue;
    left.objects += static_cast<int32_t>(objects);
    left.pixels += count(detector.foreground(), {0, bush.top, kWidth, bush.bottom});
  }
  return left;
}

}  // namespace

// Leaves that sway show at each pixel what its neighbours held a moment
// ago: background. A person who walks into the bush is not.
TEST(Detector, SwayingLeavesAreBackgroundButAPersonAmongThemIsNot) {
  const Box bush{30, 16, 66, 56};
  DetectorSettings alone = small_objects();
  alone.neighbour_match = 0;  // no neighbour's mode explains anything
  const Leftover without = leaves_left(alone, bush);
  const Leftover with = leaves_left(small_objects(), bush);
  EXPECT_GE(without.objects, 5);
  EXPECT_GE(without.pixels, 700);
  EXPECT_EQ(with.objects, 0);
  EXPECT_LE(with.pixels, without.pixels / 3);

  Detector detector(kWidth, kHeight, small_objects());
  for (uint32_t frame = 0; frame < 160; ++frame)
    detector.process(bush_picture(bush, frame).data(), {});
  std::vector<uint8_t> picture = bush_picture(bush, 160);
  const Box person{44, 20, 54, 56};
  paint(&picture, person, 190, 50, 45);
  const std::vector<Detection> found = detector.process(picture.data(), {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_LE(std::abs(found[0].box.left - person.left), 1);
  EXPECT_LE(std::abs(found[0].box.right - person.right), 1);
  EXPECT_LE(std::abs(found[0].box.top - person.top), 1);
  EXPECT_LE(std::abs(found[0].box.bottom - person.bottom), 1);
}
