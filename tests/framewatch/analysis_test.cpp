#include <gtest/gtest.h>

#include "analysis.h"
#include "scene.h"
#include "truth.h"

using namespace framewatch;

namespace {

struct SceneRun {
  std::vector<ReportedEvent> reported;
  std::vector<int32_t> objects_per_frame;
};

SceneRun analyse(const Scene& scene) {
  PixelRules rules;
  std::string error;
  EXPECT_TRUE(to_pixels(scene.rules(), scene.width(), scene.height(), &rules, &error)) << error;
  Analyzer analyzer(rules, detector_settings_for(rules));
  EXPECT_TRUE(analyzer.ok());
  SceneRun run;
  std::vector<uint8_t> rgb(static_cast<size_t>(scene.width()) * scene.height() * 3);
  for (int32_t f = 0; f < scene.frame_count(); ++f) {
    scene.render(f, rgb.data());
    FrameResult r = analyzer.process(f, int64_t{f} * scene.interval_ms(), rgb.data());
    for (const Event& e : r.events) run.reported.push_back({e, f});
    run.objects_per_frame.push_back(static_cast<int32_t>(r.seen.size()));
  }
  return run;
}

}  // namespace

// One pass over the scene (it is the slow part) checked three ways.
TEST(Analysis, SceneMatchesTruthWithoutShadowOrLightingObjects) {
  Scene scene;
  const SceneRun run = analyse(scene);

  TruthScore score = score_events(scene.truth(), run.reported, 2);
  std::string notes;
  for (const std::string& n : score.notes) notes += n + "\n";
  EXPECT_EQ(score.found, 3) << notes;
  EXPECT_EQ(score.missed, 0) << notes;
  EXPECT_EQ(score.falses, 0) << notes;

  // Every frame sees at most the walkers actually in view, never the shadow
  // as an object of its own; the empty start and end see nothing despite the
  // dimming light.
  for (int32_t f = 0; f < scene.frame_count(); ++f) {
    Box box;
    int32_t in_view = scene.walker_box(0, f, &box) + scene.walker_box(1, f, &box);
    EXPECT_LE(run.objects_per_frame[f], in_view) << "frame " << f;
    if (in_view == 0) {
      EXPECT_EQ(run.objects_per_frame[f], 0) << "frame " << f;
    }
  }
  int motion_started = 0, motion_ended = 0;
  int32_t entered_track = -1, left_track = -2;
  for (const ReportedEvent& r : run.reported) {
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
