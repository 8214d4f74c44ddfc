/*
 * Replays a synthetic scene through the analyzer frame by frame and scores the events it raises,
 * each tagged with its scene frame, against the scene's truth. It also measures the longest run of
 * frames in which one track's box overlaps no walker's box. precision, recall and f1 turn a
 * TruthScore into ratios.
 */
#include "demo/scene_score.h"

#include <algorithm>
#include <map>
#include <string>

namespace framewatch {
namespace {

// Shared area of two boxes, zero when they are disjoint or only touch. For (0,0,10,10) and
// (5,5,15,15): w = 5, h = 5, result 25.
int64_t overlap(const Box &a, const Box &b) {
  int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

int64_t area(const Box &b) { return int64_t{b.width()} * b.height(); }

// A box covers a person when a quarter of the smaller of the two is shared.
bool covers_someone(const Scene &scene, int32_t frame, const Box &box) {
  for (int32_t w = 0; w < scene.walker_count(); ++w) {
    Box person;
    // Example: a 100 px box sharing 25 px with a 400 px person covers them, since 4 * 25 >=
    // min(100, 400).
    if (scene.walker_box(w, frame, &person) &&
        4 * overlap(box, person) >= std::min(area(box), area(person)))
      return true;
  }
  return false;
}

}  // namespace

double precision(const TruthScore &score) {
  return score.found + score.falses > 0 ? double(score.found) / (score.found + score.falses) : 1.0;
}

double recall(const TruthScore &score) {
  return score.truth > 0 ? double(score.found) / score.truth : 1.0;
}

double f1(const TruthScore &score) {
  double p = precision(score), r = recall(score);
  return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
}

SceneRun run_scene(const Scene &scene, int32_t tolerance, tracksift::DetectorSettings settings) {
  SceneRun run;
  PixelRules rules;
  std::string error;
  // When the rules do not convert, the run stays empty and its score is all zero.
  if (!to_pixels(scene.rules(), scene.width(), scene.height(), &rules, &error)) return run;
  settings.min_area = rules.min_area;
  tracksift::Analyzer analyzer(rules, settings, tracksift::tracker_settings_for(rules));
  if (!analyzer.ok()) return run;
  std::vector<uint8_t> rgb(static_cast<size_t>(scene.width()) * scene.height() * 3);
  std::map<int32_t, int32_t> stale;  // track id -> consecutive frames covering no one
  for (int32_t f = 0; f < scene.frame_count(); ++f) {
    scene.render(f, rgb.data());
    tracksift::FrameResult r = analyzer.process(f, int64_t{f} * scene.interval_ms(), rgb.data());
    for (const tracksift::Event &e : r.events) run.reported.push_back({picture_event(e), f});
    std::map<int32_t, int32_t> now;
    for (const Track &t : r.seen) {
      if (covers_someone(scene, f, t.box)) continue;
      // A track that was not in the previous frame's map starts again at 1. The map is rebuilt
      // every frame, so one frame of covering someone, or of being unseen, resets the count.
      int32_t frames = stale.count(t.id) ? stale[t.id] + 1 : 1;
      now[t.id] = frames;
      if (frames > run.longest_stale) {
        run.longest_stale = frames;
        run.stale_track = t.id;
      }
    }
    stale = std::move(now);
    run.seen.push_back(std::move(r.seen));
  }
  run.score = score_events(scene.truth(), run.reported, tolerance);
  return run;
}

}  // namespace framewatch
