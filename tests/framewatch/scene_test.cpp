#include <gtest/gtest.h>

#include <cstdlib>

#include "scene.h"

using namespace framewatch;

TEST(Scene, TruthHasEntryLeaveAndOneLeftToRightCrossing) {
  Scene scene;
  const auto& truth = scene.truth();
  ASSERT_EQ(truth.size(), 3u);
  EXPECT_EQ(truth[0].kind, EventKind::ObjectEntered);
  EXPECT_EQ(truth[0].who, "walker A");
  EXPECT_EQ(truth[0].rule, "bench");
  EXPECT_EQ(truth[1].kind, EventKind::ObjectLeft);
  EXPECT_EQ(truth[2].kind, EventKind::LineCrossed);
  EXPECT_EQ(truth[2].who, "walker B");
  EXPECT_EQ(truth[2].direction, Crossing::LeftToRight);
  EXPECT_LT(truth[0].frame, truth[1].frame);
  EXPECT_GT(truth[0].frame, 10);
  EXPECT_LT(truth[2].frame, scene.frame_count() - 10);
}

TEST(Scene, RenderingIsDeterministicAndDrawsTheWalkers) {
  Scene scene;
  int32_t frame = scene.truth()[2].frame;
  std::vector<uint8_t> a = scene.render(frame), b = scene.render(frame);
  EXPECT_EQ(a, b);
  std::vector<uint8_t> empty = scene.render(frame - 1);
  Box box;
  ASSERT_TRUE(scene.walker_box(1, frame, &box));
  // Inside walker B's shirt the colour differs strongly from the background.
  int32_t x = (box.left + box.right) / 2, y = box.top + box.height() / 2;
  const uint8_t* p = &a[(static_cast<size_t>(y) * scene.width() + x) * 3];
  EXPECT_LT(p[0], 90);
  EXPECT_GT(p[1], 120);
  // Far from both walkers and the shadow, frames differ only by noise and light.
  const uint8_t* q = &a[(5 * scene.width() + scene.width() - 5) * 3];
  const uint8_t* r = &empty[(5 * scene.width() + scene.width() - 5) * 3];
  EXPECT_LE(std::abs(q[0] - r[0]), 5);
}

TEST(Scene, ShadowDarkensWithoutChangingColour) {
  Scene scene;
  int32_t frame = scene.truth()[2].frame;
  Box shadow, walker;
  ASSERT_TRUE(scene.shadow_box(frame, &shadow));
  ASSERT_TRUE(scene.walker_box(1, frame, &walker));
  std::vector<uint8_t> with = scene.render(frame);
  int32_t x = shadow.right - 4, y = (shadow.top + shadow.bottom) / 2;
  ASSERT_GE(x, walker.right);  // a shadow pixel outside the walker
  // Same pixel three frames earlier, before the shadow reached it.
  std::vector<uint8_t> earlier = scene.render(frame - 3);
  const uint8_t* s = &with[(static_cast<size_t>(y) * scene.width() + x) * 3];
  const uint8_t* o = &earlier[(static_cast<size_t>(y) * scene.width() + x) * 3];
  // Every channel drops by about the same factor: darker, same hue.
  for (int c = 0; c < 3; ++c) {
    double ratio = s[c] / double(o[c]);
    EXPECT_GT(ratio, 0.76) << "channel " << c;
    EXPECT_LT(ratio, 0.9) << "channel " << c;
  }
}

TEST(Scene, OtherSizesKeepTheSameStory) {
  SceneSettings settings;
  settings.width = 160;
  settings.height = 120;
  Scene small(settings);
  ASSERT_EQ(small.truth().size(), 3u);
  Scene large;
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(small.truth()[i].frame, large.truth()[i].frame, 3);
}
