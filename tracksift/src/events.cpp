#include "events.h"

#include <zonetest.h>

namespace tracksift {

const char *event_name(EventKind kind) {
  switch (kind) {
    case EventKind::MotionStarted:
      return "motion_started";
    case EventKind::MotionEnded:
      return "motion_ended";
    case EventKind::ObjectEntered:
      return "object_entered";
    case EventKind::ObjectLeft:
      return "object_left";
    case EventKind::LineCrossed:
      return "line_crossed";
  }
  return "unknown";
}

Event EventLogic::make(EventKind kind, int64_t frame, int64_t time_ms, const Track &track) const {
  Event event;
  event.kind = kind;
  event.frame = frame;
  event.time_ms = time_ms;
  event.track = track.id;
  event.box = track.box;
  return event;
}

bool EventLogic::inside(const Track &track, const PixelRegion &region) const {
  const Box &b = track.box;
  return is_obj_inside(b.left, b.top, b.right, b.bottom, region.anchor, region.segments.data(),
                       static_cast<int32_t>(region.segments.size() / 4)) != 0;
}

void EventLogic::check_regions(const Track &track, TrackState *state, Event base,
                               std::vector<Event> *out) {
  for (size_t r = 0; r < rules_.regions.size(); ++r) {
    bool now = inside(track, rules_.regions[r]);
    if (now == state->inside[r]) continue;
    state->inside[r] = now;
    base.kind = now ? EventKind::ObjectEntered : EventKind::ObjectLeft;
    base.rule = rules_.regions[r].name;
    out->push_back(base);
  }
}

void EventLogic::check_lines(const Track &track, Event base, std::vector<Event> *out) const {
  const Box &a = track.previous;
  const Box &b = track.box;
  for (const PixelLine &line : rules_.lines) {
    for (Crossing way : {Crossing::LeftToRight, Crossing::RightToLeft}) {
      if (line.direction != static_cast<int32_t>(Crossing::Both) &&
          line.direction != static_cast<int32_t>(way))
        continue;
      if (!did_obj_cross(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right, b.bottom,
                         line.x0, line.y0, line.x1, line.y1, line.anchor,
                         static_cast<int32_t>(way)))
        continue;
      base.kind = EventKind::LineCrossed;
      base.rule = line.name;
      base.direction = way;
      out->push_back(base);
    }
  }
}

std::vector<Event> EventLogic::update(int64_t frame, int64_t time_ms, const TrackerUpdate &update,
                                      const std::vector<Track> &alive) {
  std::vector<Event> events;
  for (const Track &track : update.seen) {
    if (track.seen < settings_.confirm_frames) continue;
    auto found = confirmed_.find(track.id);
    if (found == confirmed_.end()) {
      if (!motion_) {
        motion_ = true;
        events.push_back(make(EventKind::MotionStarted, frame, time_ms, track));
      }
      found =
          confirmed_.emplace(track.id, TrackState{std::vector<bool>(rules_.regions.size(), false)})
              .first;
    }
    Event base = make(EventKind::ObjectEntered, frame, time_ms, track);
    check_regions(track, &found->second, base, &events);
    check_lines(track, base, &events);
  }

  const Track *last_lost = nullptr;
  for (const Track &track : update.lost) {
    auto found = confirmed_.find(track.id);
    if (found == confirmed_.end()) continue;
    Event base = make(EventKind::ObjectLeft, frame, time_ms, track);
    for (size_t r = 0; r < rules_.regions.size(); ++r) {
      if (!found->second.inside[r]) continue;
      base.rule = rules_.regions[r].name;
      events.push_back(base);
    }
    confirmed_.erase(found);
    last_lost = &track;
  }

  bool any_confirmed = false;
  for (const Track &track : alive) any_confirmed = any_confirmed || confirmed_.count(track.id) > 0;
  if (motion_ && !any_confirmed && last_lost) {
    motion_ = false;
    events.push_back(make(EventKind::MotionEnded, frame, time_ms, *last_lost));
  }
  return events;
}

}  // namespace tracksift
