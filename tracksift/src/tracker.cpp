#include "tracker.h"

#include <algorithm>
#include <cmath>

namespace tracksift {
namespace {

constexpr double kAlikeMotion = 2.0;  // pixels per frame between the motions of two tracks
// A detection this many times the area of a travelled track's box, holding
// that box, is the track merged with something else.
constexpr int64_t kSwallowed = 4;

struct Centre {
  double x, y;
};

Centre centre(const Box &b) { return {(b.left + b.right) / 2.0, (b.top + b.bottom) / 2.0}; }

// The track's box moved on by its motion over the frames since it was seen.
Box predicted_box(const Track &t) {
  double steps = 1.0 + t.missed;
  int32_t dx = static_cast<int32_t>(std::lround(t.vx * steps));
  int32_t dy = static_cast<int32_t>(std::lround(t.vy * steps));
  return {t.box.left + dx, t.box.top + dy, t.box.right + dx, t.box.bottom + dy};
}

int64_t shared_area(const Box &a, const Box &b) {
  int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
  int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

int64_t area(const Box &b) { return int64_t{b.width()} * b.height(); }

// Half of the box lies in `container`.
bool mostly_inside(const Box &box, const Box &container) {
  return area(box) > 0 && 2 * shared_area(box, container) >= area(box);
}

Box clamp_into(Box b, const Box &c) {
  int32_t w = std::min(b.width(), c.width()), h = std::min(b.height(), c.height());
  b.left = std::clamp(b.left, c.left, c.right - w);
  b.top = std::clamp(b.top, c.top, c.bottom - h);
  b.right = b.left + w;
  b.bottom = b.top + h;
  return b;
}

struct Pair {
  double distance;
  size_t track;
  size_t detection;
};

}  // namespace

void Extent::add(double x, double y) {
  if (empty) {
    *this = {x, y, x, y, false};
    return;
  }
  left = std::min(left, x);
  top = std::min(top, y);
  right = std::max(right, x);
  bottom = std::max(bottom, y);
}

void Extent::add(const Extent &other) {
  if (other.empty) return;
  add(other.left, other.top);
  add(other.right, other.bottom);
}

double Extent::distance(double x, double y) const {
  if (empty) return 0;
  const double dx = std::max({left - x, 0.0, x - right});
  const double dy = std::max({top - y, 0.0, y - bottom});
  return std::hypot(dx, dy);
}

double straightness(const Track &track) {
  if (track.path < 1.0) return 1.0;
  return std::min(
      1.0,
      std::hypot(track.smooth_x - track.origin_x, track.smooth_y - track.origin_y) / track.path);
}

void Tracker::moved_to(Track *track, const Box &box, int32_t steps, double nuisance,
                       bool carried) const {
  Centre before = centre(track->box), now = centre(box);
  if (track->seen >= 1 && steps > 0) {
    double sx = (now.x - before.x) / steps, sy = (now.y - before.y) / steps;
    bool first_step = track->seen == 1;
    track->vx = first_step ? sx : 0.6 * track->vx + 0.4 * sx;
    track->vy = first_step ? sy : 0.6 * track->vy + 0.4 * sy;
  }
  track->previous = track->box;
  track->box = box;
  track->seen += 1;
  track->missed = 0;
  if (std::hypot(now.x - track->rest_x, now.y - track->rest_y) >= settings_.move_distance) {
    track->rest_x = now.x;
    track->rest_y = now.y;
    track->still = 0;
  } else {
    track->still += 1;
  }
  track->widest = std::max(track->widest, box.width());
  // The smoothed centre evens out the box's jitter, which would lengthen
  // the path of a slow walker.
  const double sx = 0.5 * (track->smooth_x + now.x), sy = 0.5 * (track->smooth_y + now.y);
  track->path += std::hypot(sx - track->smooth_x, sy - track->smooth_y);
  track->smooth_x = sx;
  track->smooth_y = sy;
  track->span.add(sx, sy);
  track->tries += 1;
  track->nuisance = std::max(track->nuisance, nuisance);
  // A carried box goes where the track's own motion predicts: no evidence
  // that it travels.
  if (track->moved || carried) return;
  if (straightness(*track) < settings_.min_straightness) {
    // This try went to and fro: start again from here.
    track->envelope.add(track->span);
    track->span = Extent{};
    track->span.add(sx, sy);
    track->origin_x = sx;
    track->origin_y = sy;
    track->path = 0;
    track->tries = 1;
    track->widest = box.width();
    track->nuisance = nuisance;
    return;
  }
  const double travel = std::hypot(now.x - track->origin_x, now.y - track->origin_y);
  // Where the picture keeps changing in place, more travel, kept up for
  // longer, is needed.
  const double bar = std::max(settings_.move_distance, settings_.move_per_width * track->widest) *
                     (1 + settings_.nuisance_travel * track->nuisance);
  const double frames = settings_.min_seen + track->nuisance * nuisance_wait_frames_;
  if (track->tries >= frames && travel >= bar &&
      (track->envelope.empty || track->envelope.distance(sx, sy) >= bar))
    track->moved = true;
}

void Tracker::set_interval(double ms) {
  ms = std::max(1.0, ms);
  memory_frames_ = static_cast<int32_t>(std::lround(settings_.memory_ms / ms));
  nuisance_wait_frames_ = settings_.nuisance_wait_ms / ms;
}

void Tracker::join_alike(const std::vector<bool> &seen, std::vector<bool> *gone,
                         std::vector<int32_t> *joined) {
  for (size_t a = 0; a < tracks_.size(); ++a) {
    if (!seen[a] || (*gone)[a]) continue;
    for (size_t b = a + 1; b < tracks_.size(); ++b) {
      Track &older = tracks_[a], &younger = tracks_[b];
      if (!seen[b] || (*gone)[b] || younger.seen < 2 || older.seen < 2) continue;
      const bool alike =
          2 * shared_area(older.box, younger.box) >= std::min(area(older.box), area(younger.box)) &&
          std::hypot(older.vx - younger.vx, older.vy - younger.vy) < kAlikeMotion;
      if (!alike) {
        if (younger.alike_with == older.id) younger.alike = 0;
        continue;
      }
      younger.alike = younger.alike_with == older.id ? younger.alike + 1 : 1;
      younger.alike_with = older.id;
      if (younger.alike < settings_.join_frames) continue;
      // The one that counts keeps its id (its events stand); else the older.
      const bool keep_younger = younger.moved && !older.moved;
      Track &kept = keep_younger ? younger : older;
      const Track &piece = keep_younger ? older : younger;
      kept.box = {std::min(kept.box.left, piece.box.left), std::min(kept.box.top, piece.box.top),
                  std::max(kept.box.right, piece.box.right),
                  std::max(kept.box.bottom, piece.box.bottom)};
      kept.area += piece.area;
      kept.widest = std::max(kept.widest, kept.box.width());
      joined->push_back(piece.id);
      (*gone)[keep_younger ? a : b] = true;
      if (keep_younger) break;
    }
  }
}

bool Tracker::at_edge(const Box &b) const {
  const int32_t m = settings_.edge_margin;
  return settings_.width > 0 && settings_.height > 0 &&
         (b.left <= m || b.top <= m || b.right >= settings_.width - m ||
          b.bottom >= settings_.height - m);
}

TrackerUpdate Tracker::update(const std::vector<Detection> &detections) {
  std::vector<Pair> pairs;
  std::vector<Box> predicted;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    const Track &track = tracks_[t];
    predicted.push_back(predicted_box(track));
    Centre p = centre(predicted.back());
    const double side = std::max(track.box.width(), track.box.height());
    // Only a track that has travelled is followed farther while unseen, by
    // as far as its speed would take it: a plant's piece that vanished must
    // not take over a passer-by, nor a person lost for a second one seen
    // across the picture.
    const double share = track.seen >= settings_.known_after ? settings_.known_gate_per_size
                                                             : settings_.gate_per_size;
    const double gate = settings_.min_gate + share * side +
                        (track.moved ? std::hypot(track.vx, track.vy) * track.missed : 0.0);
    for (size_t d = 0; d < detections.size(); ++d) {
      Centre c = centre(detections[d].box);
      double distance = std::hypot(c.x - p.x, c.y - p.y);
      if (distance <= gate) pairs.push_back({distance, t, d});
    }
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair &a, const Pair &b) { return a.distance < b.distance; });

  std::vector<int32_t> paired(tracks_.size(), -1);
  std::vector<bool> detection_taken(detections.size(), false);
  for (const Pair &pair : pairs) {
    if (paired[pair.track] >= 0 || detection_taken[pair.detection]) continue;
    paired[pair.track] = static_cast<int32_t>(pair.detection);
    detection_taken[pair.detection] = true;
  }

  // Pieces of one object: a detection left over that lies mostly inside the
  // predicted box of a track seen again in this frame is part of what that
  // track follows (a person found as head and legs), not a new object.
  std::vector<Detection> joined = detections;
  if (settings_.join_pieces) {
    for (size_t d = 0; d < detections.size(); ++d) {
      if (detection_taken[d]) continue;
      // Only where no other track could be: someone walking into a group's
      // box is not a piece of it.
      size_t near = 0, owner = 0;
      for (size_t t = 0; t < tracks_.size(); ++t)
        if (shared_area(detections[d].box, predicted[t]) > 0) {
          ++near;
          owner = t;
        }
      if (near != 1 || paired[owner] < 0 || tracks_[owner].seen < 2 ||
          !mostly_inside(detections[d].box, predicted[owner]))
        continue;
      Detection &to = joined[static_cast<size_t>(paired[owner])];
      // A person comes apart across, head and shoulders above the legs: the
      // pieces overlap in width. Side by side they are two people.
      const Box &piece = detections[d].box;
      const int32_t across =
          std::min(to.box.right, piece.right) - std::max(to.box.left, piece.left);
      if (2 * across < std::min(to.box.width(), piece.width())) continue;
      to.box = {std::min(to.box.left, piece.left), std::min(to.box.top, piece.top),
                std::max(to.box.right, piece.right), std::max(to.box.bottom, piece.bottom)};
      to.area += detections[d].area;
      to.nuisance = std::max(to.nuisance, detections[d].nuisance);
      detection_taken[d] = true;
    }
  }

  // Tracks whose predicted box lies in a detection that holds another
  // track's predicted box too share it: each keeps its own motion there.
  std::vector<int32_t> sharing(tracks_.size(), -1);
  for (size_t d = 0; d < detections.size(); ++d) {
    std::vector<size_t> inside;
    for (size_t t = 0; t < tracks_.size(); ++t) {
      bool available = paired[t] < 0 || paired[t] == static_cast<int32_t>(d);
      if (available && tracks_[t].merged < settings_.max_merged && tracks_[t].seen >= 2 &&
          mostly_inside(predicted[t], detections[d].box))
        inside.push_back(t);
    }
    // Two tracks on top of each other that move alike are one object seen
    // twice, not two that met: only the older one is carried.
    for (size_t i = 0; i < inside.size(); ++i)
      for (size_t j = i + 1; j < inside.size(); ++j) {
        const Box &a = predicted[inside[i]], &b = predicted[inside[j]];
        const Track &ta = tracks_[inside[i]], &tb = tracks_[inside[j]];
        if (2 * shared_area(a, b) <= std::min(area(a), area(b)) ||
            std::hypot(ta.vx - tb.vx, ta.vy - tb.vy) >= kAlikeMotion)
          continue;
        inside.erase(inside.begin() + static_cast<std::ptrdiff_t>(j));
        --j;
      }
    // One travelled track in a detection many times its size and twice as
    // wide as it ever was (a sudden change of light, a plant it passes) is
    // carried too: it must not take that box. Someone found whole after
    // only their head was grows mostly in height, and takes it.
    if (inside.size() == 1 && tracks_[inside[0]].moved &&
        area(detections[d].box) >= kSwallowed * area(predicted[inside[0]]) &&
        detections[d].box.width() >= 2 * tracks_[inside[0]].widest) {
      sharing[inside[0]] = static_cast<int32_t>(d);
      continue;
    }
    if (inside.size() < 2) continue;
    // A track that has not travelled yet, inside a detection with one that
    // has, is most likely a piece of it (a shadow's edge, a limb found apart
    // for a moment) rather than someone it met: it is not carried, where its
    // own prediction alone would make it travel, and leaves the detection.
    const bool any_moved =
        std::any_of(inside.begin(), inside.end(), [&](size_t t) { return tracks_[t].moved; });
    for (size_t t : inside) {
      if (!any_moved || tracks_[t].moved) {
        sharing[t] = static_cast<int32_t>(d);
      } else if (paired[t] == static_cast<int32_t>(d)) {
        paired[t] = -1;
      }
    }
  }

  for (size_t t = 0; t < tracks_.size(); ++t) {
    Track &track = tracks_[t];
    const int32_t steps = 1 + track.missed;
    if (sharing[t] >= 0) {
      const Box &blob = detections[sharing[t]].box;
      Track carried = track;
      moved_to(&carried, clamp_into(predicted[t], blob), steps, detections[sharing[t]].nuisance,
               true);
      carried.vx = track.vx;  // its own motion, not the shared box's
      carried.vy = track.vy;
      carried.merged = track.merged + 1;
      carried.area = carried.box.width() * carried.box.height();
      track = carried;
      if (paired[t] < 0) detection_taken[sharing[t]] = true;
      paired[t] = sharing[t];
    } else if (paired[t] >= 0) {
      moved_to(&track, joined[paired[t]].box, steps, joined[paired[t]].nuisance, false);
      track.area = joined[paired[t]].area;
      track.merged = 0;
    }
  }

  TrackerUpdate result;
  std::vector<bool> seen(tracks_.size()), gone(tracks_.size(), false);
  for (size_t t = 0; t < tracks_.size(); ++t) seen[t] = paired[t] >= 0 && sharing[t] < 0;
  join_alike(seen, &gone, &result.joined);
  std::vector<Track> alive;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    if (gone[t]) continue;
    Track &track = tracks_[t];
    if (paired[t] < 0) track.missed += 1;
    int32_t memory =
        track.moved ? std::max(settings_.max_missed, memory_frames_) : settings_.max_missed;
    if (at_edge(predicted[t])) memory = std::min(memory, settings_.edge_missed);
    if (track.missed > memory) {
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
    track.box = track.previous = detections[d].box;
    track.seen = 1;
    track.area = detections[d].area;
    track.widest = track.box.width();
    Centre c = centre(track.box);
    track.origin_x = track.rest_x = track.smooth_x = c.x;
    track.origin_y = track.rest_y = track.smooth_y = c.y;
    track.tries = 1;
    track.span.add(c.x, c.y);
    alive.push_back(track);
    result.seen.push_back(track);
  }
  tracks_ = std::move(alive);
  return result;
}

}  // namespace tracksift
