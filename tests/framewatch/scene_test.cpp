#include <gtest/gtest.h>

#include <cstdlib>

#include "demo/scene.h"

using namespace framewatch;

TEST(Scene, TruthHasEntryLeaveAndOneLeftToRightCrossing) {
  Scene scene;
  const auto &truth = scene.truth();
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
  const uint8_t *p = &a[(static_cast<size_t>(y) * scene.width() + x) * 3];
  EXPECT_LT(p[0], 90);
  EXPECT_GT(p[1], 120);
  // Far from both walkers and the shadow, frames differ only by noise and light.
  const uint8_t *q = &a[(5 * scene.width() + scene.width() - 5) * 3];
  const uint8_t *r = &empty[(5 * scene.width() + scene.width() - 5) * 3];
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
  const uint8_t *s = &with[(static_cast<size_t>(y) * scene.width() + x) * 3];
  const uint8_t *o = &earlier[(static_cast<size_t>(y) * scene.width() + x) * 3];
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

// The nuisance scenes' truth, from the people's paths alone.
TEST(Scene, NuisanceScenesKnowWhoDoesWhatAndWhen) {
  auto truth_of = [](SceneKind kind) {
    SceneSettings settings;
    settings.kind = kind;
    return Scene(settings);
  };
  auto count = [](const Scene &scene, const std::string &who, EventKind kind) {
    int n = 0;
    for (const TruthEvent &t : scene.truth()) n += t.who == who && t.kind == kind;
    return n;
  };
  for (SceneKind kind : all_scene_kinds()) {
    Scene scene = truth_of(kind);
    EXPECT_FALSE(scene.truth().empty()) << scene_kind_name(kind);
    for (const TruthEvent &t : scene.truth()) {
      EXPECT_GT(t.frame, 0) << scene_kind_name(kind);
      EXPECT_LT(t.frame, scene.frame_count()) << scene_kind_name(kind);
    }
  }
  // Start-up: A and B are in view from the first frame and enter nothing there.
  Scene start = truth_of(SceneKind::StartUp);
  Box box;
  EXPECT_TRUE(start.walker_box(0, 0, &box) && start.walker_box(1, 0, &box));
  EXPECT_EQ(count(start, "walker B", EventKind::ObjectEntered), 1);
  // Dark shadow: A's shadow reaches into the region, A never does.
  Scene shadow = truth_of(SceneKind::DarkShadow);
  EXPECT_EQ(count(shadow, "walker A", EventKind::ObjectEntered), 0);
  EXPECT_EQ(count(shadow, "walker B", EventKind::ObjectEntered), 1);
  int32_t frame = 0;
  while (frame < shadow.frame_count() && !(shadow.shadow_box(frame, &box) && box.left > 120))
    ++frame;
  ASSERT_LT(frame, shadow.frame_count());
  EXPECT_GT(box.bottom, 0.56 * shadow.height() + 4);
  // Passing: both cross the gate in opposite directions within a frame of each other.
  Scene passing = truth_of(SceneKind::Passing);
  std::vector<TruthEvent> crossings;
  for (const TruthEvent &t : passing.truth())
    if (t.kind == EventKind::LineCrossed) crossings.push_back(t);
  ASSERT_EQ(crossings.size(), 2u);
  EXPECT_NE(crossings[0].direction, crossings[1].direction);
  EXPECT_LE(std::abs(crossings[0].frame - crossings[1].frame), 1);
  // Group: three people, each entering, leaving and crossing, in file.
  Scene group = truth_of(SceneKind::Group);
  EXPECT_EQ(group.walker_count(), 3);
  EXPECT_EQ(group.truth().size(), 9u);
  // Foliage: the bush stands in the region (its foot is inside), and no other scene has one.
  Scene foliage = truth_of(SceneKind::Foliage);
  ASSERT_TRUE(foliage.foliage_box(&box));
  EXPECT_GT(box.bottom, 0.50 * foliage.height());
  EXPECT_LT(box.bottom, 0.92 * foliage.height());
  EXPECT_GT((box.left + box.right) / 2, 0.30 * foliage.width());
  EXPECT_LT((box.left + box.right) / 2, 0.75 * foliage.width());
  EXPECT_FALSE(passing.foliage_box(&box));
  EXPECT_EQ(Scene().frame_count(), 106);  // the demo's scene keeps its length
}
