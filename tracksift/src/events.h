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
};

class EventLogic {
 public:
  explicit EventLogic(PixelRules rules, EventSettings settings = {})
      : rules_(std::move(rules)), settings_(settings) {}

  // Events of one frame, from the tracker's update for it and the tracks it
  // still holds afterwards.
  std::vector<Event> update(int64_t frame, int64_t time_ms, const TrackerUpdate &update,
                            const std::vector<Track> &alive);

  const PixelRules &rules() const { return rules_; }

 private:
  struct TrackState {
    std::vector<bool> inside;  // per region
  };

  Event make(EventKind kind, int64_t frame, int64_t time_ms, const Track &track) const;
  bool inside(const Track &track, const PixelRegion &region) const;
  void check_regions(const Track &track, TrackState *state, Event base, std::vector<Event> *out);
  void check_lines(const Track &track, Event base, std::vector<Event> *out) const;

  PixelRules rules_;
  EventSettings settings_;
  std::map<int32_t, TrackState> confirmed_;
  bool motion_ = false;
};

}  // namespace tracksift

#endif
