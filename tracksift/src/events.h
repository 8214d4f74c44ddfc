// Turns tracked objects into events: motion started and ended, an object
// entered or left a region, an object crossed a line.
#ifndef TRACKSIFT_EVENTS_H
#define TRACKSIFT_EVENTS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rules.h"
#include "tracker.h"

namespace tracksift {

// What a picture can raise; the values are tracksift.h's TRACKSIFT_EVENT_* codes.
enum class EventKind {
  MotionStarted = 0,
  MotionEnded = 1,
  ObjectEntered = 2,
  ObjectLeft = 3,
  LineCrossed = 4,
};

struct Event {
  EventKind kind = EventKind::MotionStarted;
  int64_t time_ms = 0;  // the picture's time as it was fed
  int64_t frame = 0;    // the picture's number as it was fed
  int32_t track = 0;
  Box box;                              // the track's box in that picture
  std::string rule;                     // region or line name; empty for motion events
  Crossing direction = Crossing::Both;  // line_crossed only: the move's direction
};

// "motion_started", "object_entered", ...
const char *event_name(EventKind kind);

struct EventSettings {
  int32_t confirm_frames = 2;  // frames a track must be seen before it counts
  // Analysed frames in a row an anchor must be on the far side of a line
  // before the crossing counts (see PixelRegion::inertia for regions).
  int32_t line_inertia = 2;
};

class EventLogic {
 public:
  explicit EventLogic(PixelRules rules, EventSettings settings = {})
      : rules_(std::move(rules)), settings_(settings) {}

  // Events of one frame, from the tracker's update for it and the tracks it
  // still holds afterwards. Every seen track is followed from its first
  // frame, but only tracks that have moved (Track::moved) raise events: a
  // track that starts to count raises at once what it did before, as the
  // net change since it was first seen (an entry into a region it is now
  // inside of, a crossing to the side of a line it now settled on).
  std::vector<Event> update(int64_t frame, int64_t time_ms, const TrackerUpdate &update,
                            const std::vector<Track> &alive);

  const PixelRules &rules() const { return rules_; }

 private:
  // Where a track is taken to be. A region's membership changes only after
  // the anchor has been on the other side of its border for the region's
  // inertia, counted in frames the track was seen; a line's side likewise,
  // and the crossing counts when the path from the last box on the settled
  // side to the box that settled the other side crosses the line.
  struct Membership {
    bool inside = false;
    int32_t against = 0;  // frames in a row the anchor disagreed
  };
  struct Side {
    int32_t settled = 0;  // -1 or 1 once settled, 0 before
    int32_t pending = 0;  // the side seen lately, if not the settled one
    int32_t frames = 0;   // frames in a row on the pending side
    Box last;             // the box last seen on the settled side
    int32_t first = 0;    // the side first settled on
    Box first_box;        // the box that settled it
  };
  struct TrackState {
    std::vector<Membership> regions;
    std::vector<Side> lines;
    bool counts = false;  // the track has moved: its changes are events
  };

  Event make(EventKind kind, int64_t frame, int64_t time_ms, const Track &track) const;
  bool inside(const Track &track, const PixelRegion &region) const;
  void check_regions(const Track &track, TrackState *state, Event base, std::vector<Event> *out);
  void check_lines(const Track &track, TrackState *state, const Event &base,
                   std::vector<Event> *out) const;
  // The crossings of `line` from box `a` to box `b` that the line counts.
  void add_crossings(const PixelLine &line, const Box &a, const Box &b, Event base,
                     std::vector<Event> *out) const;
  // The events of a track that starts to count: its changes so far.
  void catch_up(const TrackState &state, Event base, std::vector<Event> *out) const;

  PixelRules rules_;
  EventSettings settings_;
  std::map<int32_t, TrackState> tracks_;  // every track seen often enough, by id
  bool motion_ = false;
};

}  // namespace tracksift

#endif
