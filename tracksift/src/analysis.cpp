#include "analysis.h"

#include <algorithm>

namespace tracksift {

DetectorSettings detector_settings_for(const PixelRules &rules) {
  DetectorSettings settings;
  settings.min_area = rules.min_area;
  return settings;
}

TrackerSettings tracker_settings_for(const PixelRules &rules) {
  TrackerSettings settings;
  settings.move_distance = std::max(4.0, 0.025 * rules.width);
  return settings;
}

Analyzer::Analyzer(PixelRules rules, DetectorSettings detector, TrackerSettings tracker,
                   LearningSettings learning)
    : detector_(rules.width, rules.height, detector),
      tracker_(tracker),
      events_(std::move(rules)),
      learning_(learning) {}

// The background learns slowly only under objects that moved and have
// stopped, and only for a bounded time: a person who stops keeps their box,
// while whatever never moved (a ghost of someone who stood there when the
// camera started, a swaying plant) and whatever stays too long (a parked
// car) is taken into the background at the fast rate within seconds. Moving
// objects need no protection: they cover any one pixel only briefly.
std::vector<Box> Analyzer::protected_boxes() const {
  const double hold_frames = learning_.hold_ms / std::max(1.0, interval_ms_);
  std::vector<Box> boxes;
  for (const Track &t : tracker_.tracks())
    if (t.moved && t.still >= learning_.stop_frames &&
        t.still <= learning_.stop_frames + hold_frames)
      boxes.push_back(t.box);
  return boxes;
}

FrameResult Analyzer::process(int64_t frame, int64_t time_ms, const uint8_t *rgb) {
  if (last_time_ms_ >= 0 && time_ms > last_time_ms_) {
    double step = static_cast<double>(time_ms - last_time_ms_);
    interval_ms_ = last_time_ms_ >= 0 ? 0.8 * interval_ms_ + 0.2 * step : step;
  }
  last_time_ms_ = time_ms;
  std::vector<Detection> detections = detector_.process(rgb, protected_boxes());
  TrackerUpdate update = tracker_.update(detections);
  // Only objects that have moved count: a ghost or a plant stays where it
  // is and raises nothing.
  auto still = [](const Track &t) { return !t.moved; };
  update.seen.erase(std::remove_if(update.seen.begin(), update.seen.end(), still),
                    update.seen.end());
  update.lost.erase(std::remove_if(update.lost.begin(), update.lost.end(), still),
                    update.lost.end());
  FrameResult result;
  result.events = events_.update(frame, time_ms, update, tracker_.tracks());
  result.seen = std::move(update.seen);
  return result;
}

}  // namespace tracksift
