/*
 * Names event kinds and loss reasons, writes events and per-frame object lists as single-line
 * JSON, and turns tracker updates into rule events. For each confirmed track, EventLogic keeps
 * which regions its box is inside, plus one flag telling whether motion is under way. Each update
 * confirms new tracks, emits region changes and line crossings, reports leaving every region a
 * lost track was in, and ends motion once no alive track is confirmed. Tracks seen fewer than
 * confirm_frames times raise nothing.
 */
#include "events.h"

#include <zonetest.h>
#include <nlohmann/json.hpp>

namespace framewatch {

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
    case EventKind::SourceLost:
      return "source_lost";
    case EventKind::SourceRestored:
      return "source_restored";
    case EventKind::Lagging:
      return "lagging";
    case EventKind::CaughtUp:
      return "caught_up";
  }
  return "unknown";
}

bool is_source_event(EventKind kind) {
  return kind == EventKind::SourceLost || kind == EventKind::SourceRestored ||
         kind == EventKind::Lagging || kind == EventKind::CaughtUp;
}

const char *loss_reason_name(LossReason reason) {
  switch (reason) {
    case LossReason::Ended:
      return "ended";
    case LossReason::Stalled:
      return "stalled";
    case LossReason::OpenFailed:
      return "open_failed";
  }
  return "unknown";
}

// Source events carry only the name, camera, times and their reason or age. Every other event also
// gets frame, track, box and the rule under its own key, with segment and snapshot written as null
// when empty.
std::string event_to_json(const Event &event) {
  nlohmann::ordered_json line;
  line["event"] = event_name(event.kind);
  if (!event.camera.empty()) line["camera"] = event.camera;
  // A negative time is written as null; a negative media time is left out.
  line["time_ms"] =
      event.time_ms >= 0 ? nlohmann::ordered_json(event.time_ms) : nlohmann::ordered_json();
  if (event.media_ms >= 0) line["media_ms"] = event.media_ms;
  if (is_source_event(event.kind)) {
    if (event.kind == EventKind::SourceLost) line["reason"] = loss_reason_name(event.reason);
    if (event.kind == EventKind::Lagging || event.kind == EventKind::CaughtUp)
      line["age_ms"] = event.age_ms;
    // The replace handler writes invalid UTF-8 in strings as replacement characters instead of
    // throwing.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  line["frame"] = event.frame;
  line["track"] = event.track;
  line["box"] = {event.box.left, event.box.top, event.box.right, event.box.bottom};
  if (event.kind == EventKind::ObjectEntered || event.kind == EventKind::ObjectLeft)
    line["region"] = event.rule;
  if (event.kind == EventKind::LineCrossed) {
    line["line"] = event.rule;
    line["direction"] = crossing_name(event.direction);
  }
  line["segment"] =
      event.segment.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(event.segment);
  line["snapshot"] =
      event.snapshot.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(event.snapshot);
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string objects_to_json(int64_t frame, int64_t time_ms, int64_t media_ms,
                            const std::vector<Track> &objects) {
  nlohmann::ordered_json line;
  line["frame"] = frame;
  line["time_ms"] = time_ms >= 0 ? nlohmann::ordered_json(time_ms) : nlohmann::ordered_json();
  if (media_ms >= 0) line["media_ms"] = media_ms;
  line["objects"] = nlohmann::ordered_json::array();
  for (const Track &t : objects)
    line["objects"].push_back({{"track", t.id},
                               {"box", {t.box.left, t.box.top, t.box.right, t.box.bottom}},
                               {"area", t.area}});
  return line.dump();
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
  // Segments are stored as flat numbers, four per segment.
  return is_obj_inside(b.left, b.top, b.right, b.bottom, region.anchor, region.segments.data(),
                       static_cast<int32_t>(region.segments.size() / 4)) != 0;
}

// base is a copy, so setting kind and rule per region does not leak back to the caller.
// state->inside is updated in place, so each change is reported only once.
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
  // A crossing is judged from the previous box to the current one.
  const Box &a = track.previous;
  const Box &b = track.box;
  for (const PixelLine &line : rules_.lines) {
    for (Crossing way : {Crossing::LeftToRight, Crossing::RightToLeft}) {
      // A Both line tests each direction in turn, so one move can raise up to two crossings; a
      // one-way line tests only its own direction.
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
    // Unconfirmed tracks are skipped entirely, so neither their regions nor their crossings count.
    if (track.seen < settings_.confirm_frames) continue;
    auto found = confirmed_.find(track.id);
    if (found == confirmed_.end()) {
      if (!motion_) {
        motion_ = true;
        // MotionStarted comes before the new track's region and line events and carries that
        // track's box.
        events.push_back(make(EventKind::MotionStarted, frame, time_ms, track));
      }
      // New state starts outside every region, so a track confirmed while already inside one
      // raises ObjectEntered in this same update.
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
    // Lost tracks that were never confirmed raise nothing.
    if (found == confirmed_.end()) continue;
    Event base = make(EventKind::ObjectLeft, frame, time_ms, track);
    // Each region the track was still inside gets an ObjectLeft carrying the lost box.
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
  // Motion ends only in an update where a track was lost and no alive track is confirmed, and the
  // event carries the last lost track's box. Example: one confirmed track is lost while two
  // unconfirmed tracks are still alive, which gives MotionEnded.
  if (motion_ && !any_confirmed && last_lost) {
    motion_ = false;
    events.push_back(make(EventKind::MotionEnded, frame, time_ms, *last_lost));
  }
  return events;
}

}  // namespace framewatch
