// Turns tracked objects into events: motion started and ended, an object
// entered or left a region, an object crossed a line.
#ifndef FRAMEWATCH_EVENTS_H
#define FRAMEWATCH_EVENTS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rules.h"
#include "tracker.h"

namespace framewatch {

enum class EventKind {
  MotionStarted,
  MotionEnded,
  ObjectEntered,
  ObjectLeft,
  LineCrossed,
  // The source itself, not a picture: no track, box or segment.
  SourceLost,
  SourceRestored,
  Lagging,
  CaughtUp,
};

// Why a source was lost.
enum class LossReason { Ended, Stalled, OpenFailed };

struct Event {
  EventKind kind = EventKind::MotionStarted;
  int64_t time_ms = 0;    // the frame's timestamp, ms since 1970; -1 unknown (printed as null)
  int64_t media_ms = -1;  // scan: the picture's time after the start of the file; -1: not printed
  int64_t frame = 0;      // index of the delivered frame, from 0
  int32_t track = 0;
  Box box;
  std::string rule;                     // region or line name; empty for motion events
  Crossing direction = Crossing::Both;  // line_crossed only: the move's direction
  std::string segment;                  // recording segment holding the frame, or empty
  std::string snapshot;                 // PNG written for the event, or empty
  std::string camera;                   // the camera's name in a run of several; empty: not printed
  LossReason reason = LossReason::Ended;  // source_lost only
  int64_t age_ms = 0;                     // lagging and caught_up: the frame's age when delivered
};

// True for the events about the source rather than a picture.
bool is_source_event(EventKind kind);
const char *loss_reason_name(LossReason reason);

const char *event_name(EventKind kind);
// One line of JSON, without the line feed.
std::string event_to_json(const Event &event);
// The objects of one analysed frame as one line of JSON, without the line
// feed: {"frame":N,"time_ms":T,"media_ms":M,"objects":[{"track":id,
// "box":[left,top,right,bottom],"area":pixels},...]}. time_ms -1 is printed
// as null; media_ms is left out when -1.
std::string objects_to_json(int64_t frame, int64_t time_ms, int64_t media_ms,
                            const std::vector<Track> &objects);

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

}  // namespace framewatch

#endif
