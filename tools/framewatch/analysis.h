// One frame through the whole analysis: detection, tracking, events.
#ifndef FRAMEWATCH_ANALYSIS_H
#define FRAMEWATCH_ANALYSIS_H

#include <cstdint>
#include <vector>

#include "detector.h"
#include "events.h"
#include "tracker.h"

namespace framewatch {

struct FrameResult {
  std::vector<Event> events;
  std::vector<Track> seen;  // objects seen in this frame
};

class Analyzer {
 public:
  Analyzer(PixelRules rules, DetectorSettings detector = {}, TrackerSettings tracker = {});

  bool ok() const { return detector_.ok(); }
  const PixelRules& rules() const { return events_.rules(); }

  // rgb: packed RGB at the rules' width and height.
  FrameResult process(int64_t frame, int64_t time_ms, const uint8_t* rgb);

 private:
  Detector detector_;
  Tracker tracker_;
  EventLogic events_;
};

// Detector settings for a picture size: the minimum area from the rules.
DetectorSettings detector_settings_for(const PixelRules& rules);

}  // namespace framewatch

#endif
