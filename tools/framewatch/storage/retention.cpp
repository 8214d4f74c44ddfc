/*
 * Works out which closed segments to delete, in which order and why, without touching the disk or
 * the catalogue. plan_retention leaves open segments out but keeps their bytes for the size tests.
 * It sorts the closed ones oldest first and hands them to a Plan, which keeps running totals of
 * bytes left overall and per camera, free room and bytes freed. Five passes then run in a fixed
 * order: age, per-camera size, total size, free room, room needed. Each pass adds segments while
 * its test still holds, so later passes see what earlier ones already freed. take() returns the
 * deletions in the order they were added.
 */
#include "storage/retention.h"

#include <algorithm>
#include <set>

namespace framewatch {

const RetentionLimits &RetentionPolicy::limits(const std::string &camera) const {
  auto it = cameras.find(camera);
  // A camera's own entry replaces the defaults as a whole; its fields are never merged with them.
  return it == cameras.end() ? defaults : it->second;
}

const char *deletion_reason_name(DeletionReason reason) {
  switch (reason) {
    case DeletionReason::Age:
      return "age";
    case DeletionReason::Size:
      return "size";
    case DeletionReason::FreeSpace:
      return "free_space";
    case DeletionReason::FullDisk:
      return "full_disk";
  }
  return "unknown";
}

namespace {

// How long a segment is kept by age; -1: for ever.
int64_t kept_for(const RetentionLimits &limits, const SegmentRow &segment) {
  // Example: max_age 72 h and event_max_age 720 h keep a segment with events for 720 h; with
  // event_max_age 24 h the longer 72 h wins; with no max_age (-1) the segment is kept for ever.
  if (segment.events > 0 && limits.event_max_age_ms >= 0)
    return limits.max_age_ms < 0 ? -1 : std::max(limits.max_age_ms, limits.event_max_age_ms);
  return limits.max_age_ms;
}

// The plan as it grows, with what is left after it.
class Plan {
 public:
  // Only the closed candidates are summed here; the callers' tests add the open segments' bytes
  // themselves.
  Plan(std::vector<SegmentRow> candidates, const VolumeSpace &space)
      : candidates_(std::move(candidates)), free_(space.free_bytes) {
    for (const SegmentRow &s : candidates_) {
      total_ += s.bytes;
      per_camera_[s.camera] += s.bytes;
    }
  }

  bool planned(const SegmentRow &s) const { return ids_.count(s.id) > 0; }
  int64_t total() const { return total_; }
  int64_t camera_total(const std::string &camera) const {
    auto it = per_camera_.find(camera);
    return it == per_camera_.end() ? 0 : it->second;
  }
  int64_t free() const { return free_; }
  int64_t freed() const { return freed_; }

  void add(const SegmentRow &s, DeletionReason reason) {
    // A segment already planned, by id, counts once; a second add changes nothing.
    if (!ids_.insert(s.id).second) return;
    total_ -= s.bytes;
    per_camera_[s.camera] -= s.bytes;
    // An unknown free room (-1) stays unknown; a known one grows by each file the plan deletes.
    if (free_ >= 0) free_ += s.bytes;
    freed_ += s.bytes;
    out_.push_back({s, reason});
  }

  // Oldest first, while `over` holds for the segment's place.
  template <typename Over>
  void oldest_while(DeletionReason reason, Over over) {
    // A single pass in candidate order. The test is evaluated again for each segment after the
    // earlier adds, so it turns false as soon as enough has been freed.
    for (const SegmentRow &s : candidates_)
      if (!planned(s) && over(s)) add(s, reason);
  }

  // Call once, after the last pass.
  std::vector<PlannedDeletion> take() { return std::move(out_); }

 private:
  std::vector<SegmentRow> candidates_;
  std::set<int64_t> ids_;
  int64_t total_ = 0;
  // -1 when the volume's free room is unknown.
  int64_t free_ = -1;
  int64_t freed_ = 0;
  std::map<std::string, int64_t> per_camera_;
  std::vector<PlannedDeletion> out_;
};

}  // namespace

std::vector<PlannedDeletion> plan_retention(const std::vector<SegmentRow> &segments,
                                            const RetentionPolicy &policy, int64_t now_ms,
                                            const VolumeSpace &space, int64_t room_needed_bytes) {
  // Open segments count towards the sizes but are never deleted.
  std::vector<SegmentRow> closed;
  int64_t open_bytes = 0;
  std::map<std::string, int64_t> open_per_camera;
  for (const SegmentRow &s : segments) {
    if (s.open) {
      open_bytes += s.bytes;
      open_per_camera[s.camera] += s.bytes;
    } else {
      closed.push_back(s);
    }
  }
  // Ties on start_ms fall back to id, so the same rows always give the same plan.
  std::sort(closed.begin(), closed.end(), [](const SegmentRow &a, const SegmentRow &b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.id < b.id;
  });
  Plan plan(std::move(closed), space);

  plan.oldest_while(DeletionReason::Age, [&](const SegmentRow &s) {
    const int64_t keep = kept_for(policy.limits(s.camera), s);
    // With no known end, the start time stands for the last frame. Example: now 100 h, keep 72 h:
    // a segment whose last frame is before 28 h goes.
    const int64_t last_ms = s.end_ms >= 0 ? s.end_ms : s.start_ms;
    return keep >= 0 && last_ms < now_ms - keep;
  });
  plan.oldest_while(DeletionReason::Size, [&](const SegmentRow &s) {
    const int64_t limit = policy.limits(s.camera).max_bytes;
    // Example: limit 50 G, closed 45 G, open 8 G: 53 G is over, so the camera's oldest closed
    // segments go until its closed bytes are at most 42 G.
    return limit >= 0 && plan.camera_total(s.camera) + open_per_camera[s.camera] > limit;
  });
  plan.oldest_while(DeletionReason::Size, [&](const SegmentRow &) {
    return policy.max_bytes >= 0 && plan.total() + open_bytes > policy.max_bytes;
  });
  plan.oldest_while(DeletionReason::FreeSpace, [&](const SegmentRow &) {
    // With unknown free room this pass adds nothing.
    return policy.min_free_bytes >= 0 && plan.free() >= 0 && plan.free() < policy.min_free_bytes;
  });
  plan.oldest_while(DeletionReason::FullDisk, [&](const SegmentRow &) {
    // With the free room unknown, what the plan frees must cover the need.
    const int64_t room = plan.free() >= 0 ? plan.free() : plan.freed();
    // Example: 100 MB needed and free room unknown: segments go until the plan has freed 100 MB;
    // with 30 MB known free, until free room reaches 100 MB.
    return room_needed_bytes >= 0 && room < room_needed_bytes;
  });
  return plan.take();
}

}  // namespace framewatch
