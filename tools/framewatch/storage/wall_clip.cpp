/*
 * Turns a camera's catalogue segments for a wall-time range into a single create_clip call.
 * plan_wall_clip picks the segments holding the range, shifts the range onto the first and last
 * files' own timelines and measures the gap before each file. clip_by_wall_time then passes the
 * files, gaps and range to framepipe.
 */
#include "storage/wall_clip.h"

#include <framepipe.h>

#include <algorithm>
#include <limits>

namespace framewatch {

namespace {

bool fits_int32(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

// A segment's last frame, or its start when none is known (a segment the
// recorder still writes, whose frames run on to now).
int64_t last_frame_ms(const SegmentRow &s) { return s.end_ms >= 0 ? s.end_ms : s.start_ms; }

}  // namespace

bool plan_wall_clip(const std::vector<SegmentRow> &segments, int64_t from_ms, int64_t to_ms,
                    WallClipPlan *plan, std::string *error) {
  *plan = WallClipPlan{};
  if (to_ms < from_ms) {
    *error = "the clip ends before it starts";
    return false;
  }
  std::vector<const SegmentRow *> held;
  for (const SegmentRow &s : segments)
    if (s.start_ms <= to_ms && (s.open || last_frame_ms(s) >= from_ms)) held.push_back(&s);
  if (held.empty()) {
    *error = "no recording holds that time";
    return false;
  }
  const SegmentRow &first = *held.front();
  const SegmentRow &last = *held.back();
  // For example, if the first file starts at 10000 and from is 12500, start is 2500. A from before
  // the file's start gives 0.
  const int64_t start = std::max<int64_t>(0, from_ms - first.start_ms);
  // For example, if the last file starts at 20000 and to is 21000, end is 1000.
  const int64_t end = to_ms - last.start_ms;
  if (!fits_int32(start) || !fits_int32(end)) {
    *error = "the clip is too long";
    return false;
  }
  for (size_t i = 0; i < held.size(); ++i) {
    const int64_t gap = i == 0 ? 0 : held[i]->start_ms - last_frame_ms(*held[i - 1]);
    if (!fits_int32(gap)) {
      *error = "a gap in the recordings is too long";
      return false;
    }
    plan->files.push_back(held[i]->path);
    // Overlapping segments give a negative gap, which becomes 0. For example, a previous last
    // frame at 15000 and a next start at 15400 give 400.
    plan->gaps_ms.push_back(static_cast<int32_t>(std::max<int64_t>(0, gap)));
  }
  plan->start_ms = static_cast<int32_t>(start);
  plan->end_ms = static_cast<int32_t>(end);
  return true;
}

bool clip_by_wall_time(const Catalogue &catalogue, const std::string &camera, int64_t from_ms,
                       int64_t to_ms, const std::string &output, LogCallback log,
                       std::string *error) {
  std::vector<SegmentRow> segments;
  if (!catalogue.recordings(RangeQuery{camera, from_ms, to_ms}, &segments, error)) return false;
  WallClipPlan plan;
  if (!plan_wall_clip(segments, from_ms, to_ms, &plan, error)) {
    *error = camera + ": " + *error;
    return false;
  }
  std::vector<const char *> files;
  // The pointers stay valid because plan outlives create_clip.
  for (const std::string &file : plan.files) files.push_back(file.c_str());
  if (create_clip(static_cast<int32_t>(files.size()), files.data(), plan.gaps_ms.data(),
                  plan.start_ms, plan.end_ms, output.c_str(), log) != 0) {
    *error = "no picture could be written to " + output;
    return false;
  }
  return true;
}

}  // namespace framewatch
