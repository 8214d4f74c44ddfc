/*
 * Sends one frame through detection, tracking and events in that order, with the tracker's tracks
 * as the state each frame shares. The detector is given the current track boxes, and the event
 * logic reads the tracks after the tracker has updated them.
 */
#include "analysis.h"

namespace framewatch {

DetectorSettings detector_settings_for(const PixelRules& rules) {
  DetectorSettings settings;
  settings.min_area = rules.min_area;
  return settings;
}

Analyzer::Analyzer(PixelRules rules, DetectorSettings detector, TrackerSettings tracker)
    : detector_(rules.width, rules.height, detector), tracker_(tracker), events_(std::move(rules)) {}

FrameResult Analyzer::process(int64_t frame, int64_t time_ms, const uint8_t* rgb) {
  std::vector<Box> tracked;
  // Boxes are copied before the tracker updates, so the detector sees the tracks as they stood
  // after the previous frame.
  for (const Track& t : tracker_.tracks()) tracked.push_back(t.box);
  std::vector<Detection> detections = detector_.process(rgb, tracked);
  TrackerUpdate update = tracker_.update(detections);
  FrameResult result;
  // The events are built after tracker_.update, so tracks() already includes this frame's matches.
  result.events = events_.update(frame, time_ms, update, tracker_.tracks());
  result.seen = std::move(update.seen);
  return result;
}

}  // namespace framewatch
