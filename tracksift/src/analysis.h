// One frame through the whole analysis: detection, tracking, events.
#ifndef TRACKSIFT_ANALYSIS_H
#define TRACKSIFT_ANALYSIS_H

#include <cstdint>
#include <vector>

#include "detector.h"
#include "events.h"
#include "nuisance_map.h"
#include "tracker.h"

namespace tracksift {

struct FrameResult {
  std::vector<Event> events;
  std::vector<Track> seen;  // objects seen in this frame that count (they have moved)
};

// How long the background spares an object that moved and then stopped.
struct LearningSettings {
  int32_t stop_frames = 3;    // frames without movement before an object counts as stopped
  int64_t hold_ms = 6000;     // then the background learns slowly under it for this long
  int64_t warm_up_ms = 2000;  // the nuisance map's time to learn a scene
};

class Analyzer {
 public:
  Analyzer(PixelRules rules, DetectorSettings detector = {}, TrackerSettings tracker = {},
           LearningSettings learning = {});

  bool ok() const { return detector_.ok(); }
  const PixelRules &rules() const { return events_.rules(); }

  // rgb: packed RGB at the rules' width and height; time_ms: the frame's time.
  FrameResult process(int64_t frame, int64_t time_ms, const uint8_t *rgb);

 private:
  std::vector<Box> protected_boxes() const;

  Detector detector_;
  NuisanceMap nuisance_;
  Tracker tracker_;
  EventLogic events_;
  LearningSettings learning_;
  int64_t last_time_ms_ = -1;
  int64_t first_time_ms_ = -1;
  double interval_ms_ = 100;  // smoothed time between frames
};

// The pixels inside the rules' masks, 1 each, row by row.
std::vector<uint8_t> mask_pixels(const PixelRules &rules);

// Detector settings for a picture size: the minimum area from the rules.
DetectorSettings detector_settings_for(const PixelRules &rules);
// Tracker settings for a picture size: movement scaled to the picture.
TrackerSettings tracker_settings_for(const PixelRules &rules);

}  // namespace tracksift

#endif
