// Associates the objects found in each frame with those of the frames before,
// giving every object a track id that lasts while it stays in view.
#ifndef TRACKSIFT_TRACKER_H
#define TRACKSIFT_TRACKER_H

#include <cstdint>
#include <vector>

#include "box.h"

namespace tracksift {

struct Track {
  int32_t id = 0;
  Box box;                // where it was last seen
  Box previous;           // where it was seen the time before (equal to box when first seen)
  int32_t area = 0;       // pixels of its detection when last seen
  int32_t seen = 0;       // frames in which it was seen
  int32_t missed = 0;     // frames since it was last seen
  double vx = 0, vy = 0;  // smoothed motion of the box's centre, pixels per frame
  // Movement. `moved`: seen at least three times, the centre got away from
  // where the track started by move_distance or move_per_width times the
  // widest box it had, whichever is more (a swaying plant, whose pieces come
  // and go, does not). `still`: frames since the centre last got
  // move_distance away from `rest`, which then followed it.
  double origin_x = 0, origin_y = 0, rest_x = 0, rest_y = 0;
  int32_t widest = 0;
  bool moved = false;
  int32_t still = 0;
  // Frames in a row that the track shared one detection with another track
  // (two people crossing, one passing behind the other); its box is then
  // carried along by its own motion.
  int32_t merged = 0;
};

struct TrackerSettings {
  int32_t min_gate = 24;        // pixels a centre may move between frames, at least
  double gate_per_size = 1.0;   // plus this many times the box's larger side
  int32_t max_missed = 4;       // frames a track survives unseen
  int32_t max_merged = 25;      // frames a track is carried inside a shared detection
  double move_distance = 8;     // pixels the centre must travel to count as movement, at least
  double move_per_width = 0.5;  // or this many times the box's width, if more
};

struct TrackerUpdate {
  std::vector<Track> seen;  // tracks seen in this frame, oldest track first
  std::vector<Track> lost;  // tracks dropped in this frame (unseen too long)
};

class Tracker {
 public:
  explicit Tracker(TrackerSettings settings = {}) : settings_(settings) {}

  // Takes this frame's detections; greedily pairs each with the nearest
  // predicted position of a track within the gate, starts new tracks for the
  // rest and drops tracks that went unseen for too long. When the predicted
  // boxes of several tracks lie in one detection (people who meet), each of
  // them is seen there at its predicted place, for at most max_merged frames.
  TrackerUpdate update(const std::vector<Detection> &detections);

  // Tracks alive now, seen or coasting.
  const std::vector<Track> &tracks() const { return tracks_; }

 private:
  // Moves a track to `box`, seen `steps` frames after it was last seen.
  void moved_to(Track *track, const Box &box, int32_t steps) const;

  TrackerSettings settings_;
  std::vector<Track> tracks_;
  int32_t next_id_ = 1;
};

}  // namespace tracksift

#endif
