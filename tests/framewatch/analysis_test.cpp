#include <gtest/gtest.h>

#include <algorithm>

#include "analysis.h"
#include "demo/scene.h"
#include "demo/scene_score.h"
#include "demo/truth.h"

using namespace framewatch;

// One pass over the scene (it is the slow part) checked three ways.
TEST(Analysis, SceneMatchesTruthWithoutShadowOrLightingObjects) {
  Scene scene;
  const SceneRun run = run_scene(scene, 2);

  const TruthScore &score = run.score;
  std::string notes;
  for (const std::string &n : score.notes) notes += n + "\n";
  EXPECT_EQ(score.found, 3) << notes;
  EXPECT_EQ(score.missed, 0) << notes;
  EXPECT_EQ(score.falses, 0) << notes;

  // Every frame sees at most the walkers actually in view, never the shadow
  // as an object of its own; the empty start and end see nothing despite the
  // dimming light.
  for (int32_t f = 0; f < scene.frame_count(); ++f) {
    Box box;
    int32_t in_view = scene.walker_box(0, f, &box) + scene.walker_box(1, f, &box);
    EXPECT_LE(static_cast<int32_t>(run.seen[f].size()), in_view) << "frame " << f;
    if (in_view == 0) {
      EXPECT_TRUE(run.seen[f].empty()) << "frame " << f;
    }
  }
  int motion_started = 0, motion_ended = 0;
  int32_t entered_track = -1, left_track = -2;
  for (const ReportedEvent &r : run.reported) {
    motion_started += r.event.kind == EventKind::MotionStarted;
    motion_ended += r.event.kind == EventKind::MotionEnded;
    if (r.event.kind == EventKind::ObjectEntered) entered_track = r.event.track;
    if (r.event.kind == EventKind::ObjectLeft) left_track = r.event.track;
  }
  EXPECT_EQ(motion_started, 1);
  EXPECT_EQ(motion_ended, 1);
  // Walker A stands in the region for a while: one track from entry to exit.
  EXPECT_EQ(entered_track, left_track);
}

// Each nuisance scene, analysed frame by frame: every true rule event is
// found once, nothing else is reported, and no box stays for more than a
// few seconds where nobody is (a ghost of someone who stood there at
// start-up, a bush, a shadow).
class SceneKindTest : public ::testing::TestWithParam<SceneKind> {};

TEST_P(SceneKindTest, FindsEveryTrueEventAndNothingElse) {
  SceneSettings settings;
  settings.kind = GetParam();
  Scene scene(settings);
  const SceneRun run = run_scene(scene, 3);
  std::string notes;
  for (const std::string &n : run.score.notes) notes += n + "\n";
  EXPECT_GT(run.score.truth, 0);
  EXPECT_EQ(run.score.found, run.score.truth) << notes;
  EXPECT_EQ(run.score.falses, 0) << notes;
  const int32_t few_seconds = 3000 / scene.interval_ms();
  EXPECT_LE(run.longest_stale, few_seconds) << "track " << run.stale_track;
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneKindTest,
                         ::testing::Values(SceneKind::StartUp, SceneKind::Foliage,
                                           SceneKind::DarkShadow, SceneKind::Passing,
                                           SceneKind::Group, SceneKind::LowContrast),
                         [](const ::testing::TestParamInfo<SceneKind> &info) {
                           std::string name = scene_kind_name(info.param);
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });
