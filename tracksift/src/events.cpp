/*
 * Turns tracker updates into events: region entries and exits, line crossings, and the start and
 * end of motion. EventLogic keeps a TrackState per track id, with one Membership per region and
 * one Side per line. Each update first advances those states for the seen tracks with at least
 * confirm_frames sightings, then forgets joined and lost tracks. A track's changes are followed
 * silently until it has moved; then it starts counting, catch_up reports what its state already
 * holds, and later changes are reported as they settle.
 */
#include "events.h"

#include <zonetest.h>

#include <algorithm>

namespace tracksift {

// These are the "event" values of the JSON lines; a value outside the enum gets "unknown".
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

// rule and direction are not set here; callers set them on their copy.
Event EventLogic::make(EventKind kind, int64_t frame, int64_t time_ms, const Track &track) const {
  Event event;
  event.kind = kind;
  event.frame = frame;
  event.time_ms = time_ms;
  event.track = track.id;
  event.box = track.box;
  return event;
}

// zonetest takes the region's segments as a flat array, four values per segment, so the count is
// size / 4.
bool EventLogic::inside(const Track &track, const PixelRegion &region) const {
  const Box &b = track.box;
  return is_obj_inside(b.left, b.top, b.right, b.bottom, region.anchor, region.segments.data(),
                       static_cast<int32_t>(region.segments.size() / 4)) != 0;
}

// A membership flips only after the region test disagrees with it on inertia consecutive calls,
// and one agreeing call resets the run: with inertia 3, out then in, in, in flips on the third in.
// The flip is reported only once the track counts; before that, catch_up reports it. base is a
// copy, so setting its kind and rule leaves the caller's alone.
void EventLogic::check_regions(const Track &track, TrackState *state, Event base,
                               std::vector<Event> *out) {
  for (size_t r = 0; r < rules_.regions.size(); ++r) {
    Membership &m = state->regions[r];
    if (inside(track, rules_.regions[r]) == m.inside) {
      m.against = 0;
      continue;
    }
    // max(1, ...) makes an inertia of 0 or below flip on the first disagreement.
    if (++m.against < std::max(1, rules_.regions[r].inertia)) continue;
    m.inside = !m.inside;
    m.against = 0;
    if (!state->counts) continue;
    base.kind = m.inside ? EventKind::ObjectEntered : EventKind::ObjectLeft;
    base.rule = rules_.regions[r].name;
    out->push_back(base);
  }
}

namespace {

// Which side of the line the box's anchor is on (-1 or 1), or 0 when it is
// on the line or beyond either end of it.
int32_t side_of(const Box &b, const PixelLine &line) {
  // The anchor point as zonetest takes it, so that a settled side always
  // agrees with its crossing test.
  const int32_t cx = (b.left + b.right - 1) / 2, cy = (b.top + b.bottom - 1) / 2;
  // Right and bottom are exclusive: a box from 10 to 20 has its centre at (10 + 20 - 1) / 2 = 14.
  double x = cx, y = cy;
  switch (static_cast<Anchor>(line.anchor)) {
    case Anchor::Top:
      y = b.top;
      break;
    case Anchor::Bottom:
      y = b.bottom - 1;
      break;
    case Anchor::Left:
      x = b.left;
      break;
    case Anchor::Right:
      x = b.right - 1;
      break;
    case Anchor::Center:
      break;
  }
  const double dx = line.x1 - line.x0, dy = line.y1 - line.y0;
  // along is the anchor's projection as a share of the segment, 0 at (x0, y0) and 1 at (x1, y1);
  // the sign of cross gives the side. Line (0,0)-(10,0), point (5,3): along 0.5, cross 10 * 3 =
  // 30, side 1.
  const double along = ((x - line.x0) * dx + (y - line.y0) * dy) / (dx * dx + dy * dy);
  const double cross = dx * (y - line.y0) - dy * (x - line.x0);
  if (along < 0 || along > 1 || cross == 0) return 0;
  return cross > 0 ? 1 : -1;
}

}  // namespace

// Each direction the line allows is tested on its own, from box a to box b, so one call can push
// an event per passing direction.
void EventLogic::add_crossings(const PixelLine &line, const Box &a, const Box &b, Event base,
                               std::vector<Event> *out) const {
  for (Crossing way : {Crossing::LeftToRight, Crossing::RightToLeft}) {
    if (line.direction != static_cast<int32_t>(Crossing::Both) &&
        line.direction != static_cast<int32_t>(way))
      continue;
    if (!did_obj_cross(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right, b.bottom, line.x0,
                       line.y0, line.x1, line.y1, line.anchor, static_cast<int32_t>(way)))
      continue;
    base.kind = EventKind::LineCrossed;
    base.rule = line.name;
    base.direction = way;
    out->push_back(base);
  }
}

// The first side seen settles at once; a change of side must hold on line_inertia consecutive
// calls before it settles. When the track counts, it is reported as a crossing from the last box
// on the old side to the present box. Calls with the anchor beyond an end skip the line without
// breaking the run.
void EventLogic::check_lines(const Track &track, TrackState *state, const Event &base,
                             std::vector<Event> *out) const {
  for (size_t l = 0; l < rules_.lines.size(); ++l) {
    const PixelLine &line = rules_.lines[l];
    Side &side = state->lines[l];
    const int32_t now = side_of(track.box, line);
    if (now == 0) continue;  // beyond an end: neither side
    // first and first_box keep where the track began, for catch_up.
    if (side.settled == 0) {
      side.first = now;
      side.first_box = track.box;
    }
    if (side.settled == 0 || now == side.settled) {
      side.settled = now;
      side.last = track.box;
      side.frames = 0;
      continue;
    }
    // A side other than the pending one restarts the run at 1: with inertia 2 and -1 settled, the
    // calls 1, 1 settle 1 on the second.
    side.frames = now == side.pending ? side.frames + 1 : 1;
    side.pending = now;
    if (side.frames < std::max(1, settings_.line_inertia)) continue;
    if (state->counts) add_crossings(line, side.last, track.box, base, out);
    side.settled = now;
    side.last = track.box;
    side.frames = 0;
  }
}

// Reports what happened before counting began: an entry for each region the track is in now, and,
// on each line whose settled side differs from the first, a crossing from the first box to the
// last settled box. Several crossings back and forth collapse into this one test.
void EventLogic::catch_up(const TrackState &state, Event base, std::vector<Event> *out) const {
  for (size_t r = 0; r < rules_.regions.size(); ++r) {
    if (!state.regions[r].inside) continue;
    base.kind = EventKind::ObjectEntered;
    base.rule = rules_.regions[r].name;
    out->push_back(base);
  }
  for (size_t l = 0; l < rules_.lines.size(); ++l) {
    const Side &side = state.lines[l];
    if (side.first != 0 && side.settled != side.first)
      add_crossings(rules_.lines[l], side.first_box, side.last, base, out);
  }
}

std::vector<Event> EventLogic::update(int64_t frame, int64_t time_ms, const TrackerUpdate &update,
                                      const std::vector<Track> &alive) {
  std::vector<Event> events;
  for (const Track &track : update.seen) {
    if (track.seen < settings_.confirm_frames) continue;
    auto found = tracks_.find(track.id);
    if (found == tracks_.end())
      found = tracks_
                  .emplace(track.id, TrackState{std::vector<Membership>(rules_.regions.size()),
                                                std::vector<Side>(rules_.lines.size())})
                  .first;
    TrackState &state = found->second;
    const Event base = make(EventKind::ObjectEntered, frame, time_ms, track);
    check_regions(track, &state, base, &events);
    check_lines(track, &state, base, &events);
    // On the first moving call catch_up reports the present state, and the checks above have
    // already run with counts false, so nothing is reported twice.
    if (state.counts || !track.moved) continue;
    if (!motion_) {
      motion_ = true;
      events.push_back(make(EventKind::MotionStarted, frame, time_ms, track));
    }
    catch_up(state, base, &events);
    state.counts = true;
  }

  // A piece that joined another track leaves nothing: the track it joined
  // goes on.
  for (int32_t id : update.joined) tracks_.erase(id);

  const Track *last_lost = nullptr;
  // A lost counting track leaves one ObjectLeft per region it was in; a lost track that never
  // counted is dropped without events.
  for (const Track &track : update.lost) {
    auto found = tracks_.find(track.id);
    if (found == tracks_.end()) continue;
    if (found->second.counts) {
      Event base = make(EventKind::ObjectLeft, frame, time_ms, track);
      for (size_t r = 0; r < rules_.regions.size(); ++r) {
        if (!found->second.regions[r].inside) continue;
        base.rule = rules_.regions[r].name;
        events.push_back(base);
      }
      last_lost = &track;
    }
    tracks_.erase(found);
  }

  bool any_counted = false;
  for (const Track &track : alive) {
    auto found = tracks_.find(track.id);
    any_counted = any_counted || (found != tracks_.end() && found->second.counts);
  }
  // Motion ends only on a call that lost a counting track while no alive track counts; MotionEnded
  // then carries the last such track from update.lost.
  if (motion_ && !any_counted && last_lost) {
    motion_ = false;
    events.push_back(make(EventKind::MotionEnded, frame, time_ms, *last_lost));
  }
  return events;
}

}  // namespace tracksift
