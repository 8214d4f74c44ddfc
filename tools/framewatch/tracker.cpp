/*
 * A greedy, nearest-first tracker. Each update predicts every track's centre from its last step
 * and pairs tracks with detections inside a gate that grows with size. Pairs are taken shortest
 * first, so each track and each detection is used at most once. Unmatched tracks then age and are
 * dropped past max_missed, and each unmatched detection starts a new track. The update reports the
 * tracks matched this frame, plus new ones, and those lost.
 */
#include "tracker.h"

#include <algorithm>
#include <cmath>

namespace framewatch {
namespace {

struct Centre {
  double x, y;
};

Centre centre(const Box& b) { return {(b.left + b.right) / 2.0, (b.top + b.bottom) / 2.0}; }

// Where the track should be now if it keeps its last step per frame.
Centre predicted(const Track& t) {
  Centre now = centre(t.box), before = centre(t.previous);
  // The last step is repeated once per frame since the track was seen. For example, after two
  // misses with a step of (4, 0), the prediction lies 12 to the right.
  double steps = 1.0 + t.missed;
  return {now.x + (now.x - before.x) * steps, now.y + (now.y - before.y) * steps};
}

struct Pair {
  double distance;
  size_t track;
  size_t detection;
};

}  // namespace

TrackerUpdate Tracker::update(const std::vector<Detection>& detections) {
  std::vector<Pair> pairs;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    const Track& track = tracks_[t];
    Centre p = predicted(track);
    double gate = settings_.min_gate +
                  settings_.gate_per_size * std::max(track.box.width(), track.box.height());
    for (size_t d = 0; d < detections.size(); ++d) {
      Centre c = centre(detections[d].box);
      double distance = std::hypot(c.x - p.x, c.y - p.y);
      if (distance <= gate) pairs.push_back({distance, t, d});
    }
  }
  // stable_sort keeps equal distances in track, then detection, order, so ties resolve the same
  // way every time.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.distance < b.distance; });

  std::vector<bool> track_taken(tracks_.size(), false), detection_taken(detections.size(), false);
  for (const Pair& pair : pairs) {
    if (track_taken[pair.track] || detection_taken[pair.detection]) continue;
    track_taken[pair.track] = detection_taken[pair.detection] = true;
    Track& track = tracks_[pair.track];
    track.previous = track.box;
    track.box = detections[pair.detection].box;
    track.seen += 1;
    track.missed = 0;
  }

  TrackerUpdate result;
  std::vector<Track> alive;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    Track& track = tracks_[t];
    if (!track_taken[t]) track.missed += 1;
    // For example, with max_missed 2 a track is lost on its third miss in a row.
    if (track.missed > settings_.max_missed) {
      result.lost.push_back(track);
      continue;
    }
    if (track.missed == 0) result.seen.push_back(track);
    alive.push_back(track);
  }
  for (size_t d = 0; d < detections.size(); ++d) {
    if (detection_taken[d]) continue;
    Track track;
    track.id = next_id_++;
    // previous equals box, so the first prediction has no motion.
    track.box = track.previous = detections[d].box;
    track.seen = 1;
    alive.push_back(track);
    result.seen.push_back(track);
  }
  tracks_ = std::move(alive);
  return result;
}

}  // namespace framewatch
