#include <algorithm>
#include <vector>

#include <framepipe.h>

#include "archive.h"

namespace framewatch::web {

namespace {
// The HTTP answer says what failed; framepipe's messages name files, which
// a web request has no business putting in the log.
int32_t quiet_log(int32_t, const char *) { return 0; }
}  // namespace

bool write_wall_clip(const std::vector<ArchiveSegment> &segments, int64_t from_ms, int64_t to_ms,
                     const std::string &output) {
  std::vector<const ArchiveSegment *> used;
  for (const ArchiveSegment &s : segments)
    if (s.end_ms >= from_ms && s.start_ms <= to_ms && s.end_ms >= s.start_ms) used.push_back(&s);
  if (used.empty() || to_ms <= from_ms) return false;
  std::vector<const char *> paths;
  std::vector<int32_t> gaps;
  for (size_t i = 0; i < used.size(); ++i) {
    paths.push_back(used[i]->path.c_str());
    gaps.push_back(i == 0 ? 0
                          : static_cast<int32_t>(
                                std::max<int64_t>(0, used[i]->start_ms - used[i - 1]->end_ms)));
  }
  // The start on the first file's timeline, the end on the last file's.
  const int64_t start = std::max<int64_t>(0, from_ms - used.front()->start_ms);
  const int64_t end = std::min(to_ms, used.back()->end_ms) - used.back()->start_ms;
  if (end <= 0 && used.size() == 1) return false;
  return create_clip(static_cast<int32_t>(paths.size()), paths.data(), gaps.data(),
                     static_cast<int32_t>(start), static_cast<int32_t>(std::max<int64_t>(end, 1)),
                     output.c_str(), quiet_log) == 0;
}

}  // namespace framewatch::web
