// Clips by wall time: the segments of a camera that hold a range of capture
// time, joined into one file with the gaps between them taken from the
// catalogue.
#ifndef FRAMEWATCH_STORAGE_WALL_CLIP_H
#define FRAMEWATCH_STORAGE_WALL_CLIP_H

#include <cstdint>
#include <string>
#include <vector>

#include <watchlayer_log.h>

#include "storage/catalogue.h"

namespace framewatch {

// What create_clip is given for a range: the files in playing order, the gap
// before each (ms: the time between the previous file's last frame and this
// one's first; 0 for the first), and the range on the first file's and the
// last file's own timeline.
struct WallClipPlan {
  std::vector<std::string> files;
  std::vector<int32_t> gaps_ms;
  int32_t start_ms = 0;  // on the first file's timeline
  int32_t end_ms = 0;    // on the last file's timeline
};

// Plans the clip of [from_ms, to_ms] from `segments` (the camera's segments
// holding frames in the range, oldest first, as Catalogue::recordings gives
// them). Returns false with *error set when none holds the range, the range
// is empty, or it is too long to plan (a gap or offset past 2^31 ms).
bool plan_wall_clip(const std::vector<SegmentRow> &segments, int64_t from_ms, int64_t to_ms,
                    WallClipPlan *plan, std::string *error);

// Writes the clip of `camera` from from_ms to to_ms (capture times, both
// included) into `output`. Returns false with *error set when the catalogue
// holds no footage of the range or framepipe wrote no picture (its own
// messages go to `log`); no file is left then.
bool clip_by_wall_time(const Catalogue &catalogue, const std::string &camera, int64_t from_ms,
                       int64_t to_ms, const std::string &output, LogCallback log,
                       std::string *error);

}  // namespace framewatch

#endif
