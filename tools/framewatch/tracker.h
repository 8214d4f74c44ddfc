// Associates the objects found in each frame with those of the frames before,
// giving every object a track id that lasts while it stays in view.
#ifndef FRAMEWATCH_TRACKER_H
#define FRAMEWATCH_TRACKER_H

#include <cstdint>
#include <vector>

namespace framewatch {

// Left and top inclusive, right and bottom one past the last column and row.
struct Box {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Box& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

struct Detection {
  Box box;
  int32_t area = 0;
};

struct Track {
  int32_t id = 0;
  Box box;          // where it was last seen
  Box previous;     // where it was seen the time before (equal to box when first seen)
  int32_t seen = 0;     // frames in which it was seen
  int32_t missed = 0;   // frames since it was last seen
};

struct TrackerSettings {
  int32_t min_gate = 24;        // pixels a centre may move between frames, at least
  double gate_per_size = 1.0;   // plus this many times the box's larger side
  int32_t max_missed = 4;       // frames a track survives unseen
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
  // rest and drops tracks that went unseen for too long.
  TrackerUpdate update(const std::vector<Detection>& detections);

  // Tracks alive now, seen or coasting.
  const std::vector<Track>& tracks() const { return tracks_; }

 private:
  TrackerSettings settings_;
  std::vector<Track> tracks_;
  int32_t next_id_ = 1;
};

}  // namespace framewatch

#endif
