#include <vector>

#include <framepipe.h>

#include "archive.h"
#include "wall_clip.h"

namespace framewatch::web {

namespace {
// The HTTP answer says what failed; framepipe's messages name files, which
// a web request has no business putting in the log.
int32_t quiet_log(int32_t, const char *) { return 0; }
}  // namespace

bool write_wall_clip(const std::vector<ArchiveSegment> &segments, int64_t from_ms, int64_t to_ms,
                     const std::string &output) {
  std::vector<SegmentRow> rows;
  for (const ArchiveSegment &s : segments) {
    SegmentRow row;
    row.id = s.id;
    row.camera = s.camera;
    row.path = s.path;
    row.start_ms = s.start_ms;
    row.end_ms = s.end_ms;
    row.bytes = s.bytes;
    rows.push_back(std::move(row));
  }
  WallClipPlan plan;
  std::string error;
  if (!plan_wall_clip(rows, from_ms, to_ms, &plan, &error)) return false;
  std::vector<const char *> paths;
  for (const std::string &file : plan.files) paths.push_back(file.c_str());
  return create_clip(static_cast<int32_t>(paths.size()), paths.data(), plan.gaps_ms.data(),
                     plan.start_ms, plan.end_ms, output.c_str(), quiet_log) == 0;
}

}  // namespace framewatch::web
