#include "analysis.h"

#include <zonetest.h>

#include <algorithm>
#include <cmath>

namespace tracksift {
namespace {

// A track that has not moved yet but went this straight explains its
// foreground to the nuisance map.
constexpr double kStraightNewcomer = 0.8;

}  // namespace

std::vector<uint8_t> mask_pixels(const PixelRules &rules) {
  std::vector<uint8_t> mask(static_cast<size_t>(rules.width) * rules.height, 0);
  for (const std::vector<int32_t> &segments : rules.masks)
    for (int32_t y = 0; y < rules.height; ++y)
      for (int32_t x = 0; x < rules.width; ++x)
        // The pixel's own point: the centre of its one-pixel box.
        if (is_obj_inside(x, y, x + 1, y + 1, static_cast<int32_t>(Anchor::Center), segments.data(),
                          static_cast<int32_t>(segments.size() / 4)))
          mask[static_cast<size_t>(y) * rules.width + x] = 1;
  return mask;
}

DetectorSettings detector_settings_for(const PixelRules &rules) {
  DetectorSettings settings;
  settings.min_area = rules.min_area;
  return settings;
}

TrackerSettings tracker_settings_for(const PixelRules &rules) {
  TrackerSettings settings;
  settings.move_distance = std::max(4.0, 0.025 * rules.width);
  settings.width = rules.width;
  settings.height = rules.height;
  return settings;
}

Analyzer::Analyzer(PixelRules rules, DetectorSettings detector, TrackerSettings tracker,
                   LearningSettings learning)
    : detector_(rules.width, rules.height, detector),
      nuisance_(rules.width, rules.height),
      tracker_(tracker),
      events_(std::move(rules)),
      learning_(learning) {
  if (!events_.rules().masks.empty()) detector_.set_ignored(mask_pixels(events_.rules()));
}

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
  // The map knows nothing of the scene at first: until it has watched for
  // warm_up_ms, every place counts as half a nuisance.
  if (first_time_ms_ < 0) first_time_ms_ = time_ms;
  const double unknown = time_ms - first_time_ms_ < learning_.warm_up_ms ? 0.5 : 0.0;
  for (Detection &d : detections) d.nuisance = std::max(unknown, nuisance_.level(d.box));
  tracker_.set_interval(interval_ms_);
  TrackerUpdate update = tracker_.update(detections);
  // Foreground under a track that travels, or that has gone straight so far
  // (a person just come into view), is explained; the rest is nuisance.
  std::vector<Box> travelling;
  for (const Track &t : update.seen)
    if (t.moved || straightness(t) >= kStraightNewcomer) travelling.push_back(t.box);
  nuisance_.update(detector_.foreground(), detector_.foreground_area(), travelling, interval_ms_);
  FrameResult result;
  // Only objects that have moved count (the event logic follows the rest
  // without raising anything): a ghost or a plant stays where it is.
  result.events = events_.update(frame, time_ms, update, tracker_.tracks());
  for (const Track &t : update.seen)
    if (t.moved) result.seen.push_back(t);
  return result;
}

}  // namespace tracksift
