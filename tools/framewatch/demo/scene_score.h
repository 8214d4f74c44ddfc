// Runs the analysis over a synthetic scene, frame by frame, and scores what
// it reported against what the scene knows: rule events, and boxes that stay
// where no person is.
#ifndef FRAMEWATCH_SCENE_SCORE_H
#define FRAMEWATCH_SCENE_SCORE_H

#include <cstdint>
#include <vector>

#include "analysis.h"
#include "demo/scene.h"
#include "demo/truth.h"

namespace framewatch {

struct SceneRun {
  std::vector<ReportedEvent> reported;   // every event, with the frame it was raised in
  std::vector<std::vector<Track>> seen;  // per frame, the objects seen in it
  TruthScore score;                      // rule events against the truth
  // The most consecutive frames in which one track's box covered no person
  // (a ghost, a shadow or a plant taken for an object), and that track.
  int32_t longest_stale = 0;
  int32_t stale_track = 0;
};

// Precision, recall and their harmonic mean; 1 when there is nothing to find
// or nothing was reported.
double precision(const TruthScore &score);
double recall(const TruthScore &score);
double f1(const TruthScore &score);

// Analyses every frame of the scene at its own size with `settings` (the
// rules' minimum area is applied on top) and scores reports within
// `tolerance` frames of the truth.
SceneRun run_scene(const Scene &scene, int32_t tolerance,
                   tracksift::DetectorSettings settings = {});

}  // namespace framewatch

#endif
