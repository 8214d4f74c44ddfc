// Associates the objects found in each frame with those of the frames before,
// giving every object a track id that lasts while it stays in view.
#ifndef TRACKSIFT_TRACKER_H
#define TRACKSIFT_TRACKER_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "box.h"

namespace tracksift {

// The box around a set of points (empty while it holds none).
struct Extent {
  double left = 0, top = 0, right = 0, bottom = 0;
  bool empty = true;
  void add(double x, double y);
  void add(const Extent &other);
  double distance(double x, double y) const;  // 0 inside or when empty
};

struct Track {
  int32_t id = 0;
  Box box;                // where it was last seen
  Box previous;           // where it was seen the time before (equal to box when first seen)
  int32_t area = 0;       // pixels of its detection when last seen
  int32_t seen = 0;       // frames in which it was seen
  int32_t missed = 0;     // frames since it was last seen
  double vx = 0, vy = 0;  // smoothed motion of the box's centre, pixels per frame
  // Movement. `moved`: seen at least min_seen times (more where the
  // nuisance map saw motion in place), the centre got away from where the
  // try started by move_distance or move_per_width times the widest box it
  // had, whichever is more, and that was travel, not sway: the net
  // displacement of the smoothed centre from the origin is at least
  // min_straightness of the path the smoothed centre took, so what swings to
  // and fro never counts. A try that fails that starts again (see `tries`).
  // Once moved, always moved. `still`: frames since the centre last got
  // move_distance away from `rest`, which then followed it.
  double origin_x = 0, origin_y = 0, rest_x = 0, rest_y = 0;
  double smooth_x = 0, smooth_y = 0, path = 0;
  int32_t widest = 0;
  // A track that has not moved yet and whose path has stopped being
  // straight starts its test again from where it is, its widest box and
  // nuisance counted afresh: `tries` frames seen since then. `span` holds
  // the smoothed centres of this try, `envelope` those of the tries before;
  // a try counts only once it has got away from the envelope too, so that
  // what sways in place, however often it starts again, never counts, while
  // someone who walks off from a plant whose track they took over does.
  int32_t tries = 0;
  Extent span, envelope;
  bool moved = false;
  int32_t still = 0;
  double nuisance = 0;  // the most nuisance (0 to 1) of its detections in this try
  // Frames in a row that the track shared one detection with another track
  // (two people crossing, one passing behind the other), or lay in one many
  // times its size; its box is then carried along by its own motion.
  int32_t merged = 0;
  // Frames in a row this track's box lay on that of track `alike_with`
  // (half the smaller box or more) and both moved alike: pieces of one
  // object, joined into one track after join_frames.
  int32_t alike = 0;
  int32_t alike_with = 0;
};

// Net displacement of the smoothed centre against the path it took, 0 to 1
// (1 while it has hardly moved): what sways to and fro falls towards 0.
double straightness(const Track &track);

struct TrackerSettings {
  int32_t min_gate = 24;       // pixels a centre may move between frames, at least
  double gate_per_size = 1.0;  // plus this many times the box's larger side
  // Once a track has been seen known_after times its motion is known and
  // its box is predicted: the gate's share of the box shrinks to this.
  double known_gate_per_size = 0.5;
  int32_t known_after = 3;
  int32_t max_missed = 4;  // frames a track survives unseen
  // How long a track that has moved survives unseen (never fewer frames
  // than max_missed): someone behind a post is resumed where their motion
  // predicts.
  double memory_ms = 1500;
  int32_t max_merged = 25;      // frames a track is carried inside a shared detection
  int32_t min_seen = 4;         // frames a track must be seen before it can count as moved
  double move_distance = 8;     // pixels the centre must travel to count as movement, at least
  double move_per_width = 0.5;  // or this many times the box's width, if more
  double nuisance_travel = 3;   // the travel needed grows by this share per unit of nuisance
  // and a track must keep travelling for this long per unit of nuisance
  // (the most it met in the try): a plant's half swing looks like a walk
  // for a moment.
  double nuisance_wait_ms = 2000;
  double min_straightness = 0.6;  // net displacement against path length that counts as travel
  bool join_pieces = true;        // a left-over detection inside a track's box joins it
  int32_t join_frames = 3;  // frames two tracks move alike on top of each other before they join
  // The picture's size (0: unknown). A track whose predicted box reaches
  // within edge_margin of the picture's edge has most likely left the view:
  // it survives unseen only edge_missed frames, not max_missed.
  int32_t width = 0, height = 0;
  int32_t edge_margin = 2;
  int32_t edge_missed = 2;
};

struct TrackerUpdate {
  std::vector<Track> seen;  // tracks seen in this frame, oldest track first
  std::vector<Track> lost;  // tracks dropped in this frame (unseen too long)
  // Tracks that were pieces of another track and joined it in this frame:
  // gone without having left anything.
  std::vector<int32_t> joined;
};

class Tracker {
 public:
  explicit Tracker(TrackerSettings settings = {}) : settings_(settings) { set_interval(100); }

  // Takes this frame's detections; greedily pairs each with the nearest
  // predicted position of a track within the gate, starts new tracks for the
  // rest and drops tracks that went unseen for too long. When the predicted
  // boxes of several tracks lie in one detection (people who meet), each of
  // them is seen there at its predicted place, for at most max_merged frames;
  // if any of them has travelled, only those that have. A travelled track
  // alone in a detection many times its size is carried likewise.
  TrackerUpdate update(const std::vector<Detection> &detections);

  // Tracks alive now, seen or coasting.
  const std::vector<Track> &tracks() const { return tracks_; }

  // The time between frames, from now on: it turns memory_ms and
  // nuisance_wait_ms into frames. 100 ms until set.
  void set_interval(double ms);

 private:
  // Moves a track to `box`, seen `steps` frames after it was last seen;
  // `carried` when the box is its prediction inside a shared detection.
  void moved_to(Track *track, const Box &box, int32_t steps, double nuisance, bool carried) const;

  // Joins tracks seen in this frame (`seen` true) that have moved alike on
  // top of each other for join_frames: the one that counts, or else the
  // older, takes both boxes; the ids of the others go to `joined`.
  void join_alike(const std::vector<bool> &seen, std::vector<bool> *gone,
                  std::vector<int32_t> *joined);

  // Whether the box reaches within edge_margin of the picture's edge.
  bool at_edge(const Box &b) const;

  TrackerSettings settings_;
  int32_t memory_frames_ = 15;        // memory_ms in frames
  double nuisance_wait_frames_ = 20;  // nuisance_wait_ms in frames
  std::vector<Track> tracks_;
  int32_t next_id_ = 1;
};

}  // namespace tracksift

#endif
