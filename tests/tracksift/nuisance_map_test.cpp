#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nuisance_map.h"

using namespace tracksift;

namespace {

constexpr int32_t kWidth = 64, kHeight = 48;

// A foreground mask with the box filled.
std::vector<uint8_t> mask_with(const Box &b) {
  std::vector<uint8_t> mask(static_cast<size_t>(kWidth) * kHeight, 0);
  for (int32_t y = b.top; y < b.bottom; ++y)
    for (int32_t x = b.left; x < b.right; ++x) mask[static_cast<size_t>(y) * kWidth + x] = 1;
  return mask;
}

}  // namespace

// Foreground that comes and goes in one place without a travelling object
// raises the level there and nowhere else; the level decays once the place
// is quiet. The same foreground under a travelling object's box raises
// nothing.
TEST(NuisanceMap, RisesWhereForegroundFlickersUnexplainedAndDecaysWhenQuiet) {
  const Box plant{8, 8, 24, 24}, elsewhere{40, 24, 56, 40};
  const Box whole{0, 0, kWidth, kHeight};
  NuisanceMap map(kWidth, kHeight);
  const std::vector<uint8_t> flicker = mask_with(plant), quiet = mask_with({});
  for (int i = 0; i < 30; ++i)  // three seconds at 10 frames a second
    map.update(i % 2 ? flicker : quiet, whole, {}, 100);
  const double raised = map.level(plant);
  EXPECT_GT(raised, 0.5);
  EXPECT_EQ(map.level(elsewhere), 0.0);
  for (int i = 0; i < 100; ++i) map.update(quiet, whole, {}, 100);  // ten quiet seconds
  EXPECT_LT(map.level(plant), 0.7 * raised);
  EXPECT_GT(map.level(plant), 0.0);

  NuisanceMap walked(kWidth, kHeight);
  for (int i = 0; i < 30; ++i) walked.update(i % 2 ? flicker : quiet, whole, {plant}, 100);
  EXPECT_EQ(walked.level(plant), 0.0);
  // Foreground outside the area the caller names is not looked at.
  NuisanceMap outside(kWidth, kHeight);
  for (int i = 0; i < 30; ++i) outside.update(flicker, elsewhere, {}, 100);
  EXPECT_EQ(outside.level(plant), 0.0);
}
