// Clips by wall time across segments with gaps.
#include "storage/wall_clip.h"

#include <gtest/gtest.h>

#include "process.h"
#include "segment_maker.h"
#include "storage/segment_probe.h"

namespace {

using framewatch::SegmentRow;
using framewatch::WallClipPlan;

// Every time in these tests is an offset from kT0, so the cases below can be read and checked in
// small numbers.
constexpr int64_t kT0 = 1700000000000;

// Shifts both ends by kT0 except a negative end, which stays -1. For example, row("c", 5000, -1,
// true) gives an open row starting at kT0+5000 with end -1.
SegmentRow row(const std::string &path, int64_t start, int64_t end, bool open = false) {
  SegmentRow s;
  s.camera = "door";
  s.path = path;
  s.start_ms = kT0 + start;
  s.end_ms = end < 0 ? -1 : kT0 + end;
  s.open = open;
  return s;
}

TEST(WallClip, PlansFilesGapsAndEnds) {
  // 0..1900, 2000..3900, then a gap to 5000..6900 (still written).
  const std::vector<SegmentRow> rows = {row("a", 0, 1900), row("b", 2000, 3900),
                                        row("c", 5000, -1, true)};
  // The expected fields are: the files in order; one gap per file, the first always 0; start as an
  // offset into the first file; end as an offset into the last. Case one works out as gaps 0,
  // 2000-1900=100 and 5000-3900=1100, start 1000-0 and end 6000-5000.
  struct PlanCase {
    int64_t from, to;
    std::vector<std::string> files;
    std::vector<int32_t> gaps;
    int32_t start, end;
  };
  const PlanCase cases[] = {
      {1000, 6000, {"a", "b", "c"}, {0, 100, 1100}, 1000, 1000},
      {-500, 1500, {"a"}, {0}, 0, 1500},    // from before the first frame
      {2500, 3000, {"b"}, {0}, 500, 1000},  // inside one segment
      {4000, 5500, {"c"}, {0}, 0, 500},     // from inside the gap
      {3950, 9000, {"c"}, {0}, 0, 4000},
  };
  for (const PlanCase &c : cases) {
    WallClipPlan plan;
    std::string error;
    std::vector<SegmentRow> held;
    // Only rows starting at or before `to` are passed in. In the -500..1500 case that leaves just
    // "a".
    for (const SegmentRow &s : rows)
      if (s.start_ms <= kT0 + c.to) held.push_back(s);
    ASSERT_TRUE(framewatch::plan_wall_clip(held, kT0 + c.from, kT0 + c.to, &plan, &error))
        << c.from << ": " << error;
    EXPECT_EQ(plan.files, c.files) << c.from;
    EXPECT_EQ(plan.gaps_ms, c.gaps) << c.from;
    EXPECT_EQ(plan.start_ms, c.start) << c.from;
    EXPECT_EQ(plan.end_ms, c.end) << c.from;
  }
  WallClipPlan plan;
  std::string error;
  // A range whose from lies after its to is refused.
  EXPECT_FALSE(framewatch::plan_wall_clip(rows, kT0 + 10, kT0 + 5, &plan, &error));
  // 1950..1990 falls after "a" ends, and no later row is given, so there is nothing to plan.
  EXPECT_FALSE(framewatch::plan_wall_clip({rows[0]}, kT0 + 1950, kT0 + 1990, &plan, &error));
  EXPECT_EQ(error, "no recording holds that time");
}

TEST(WallClip, CutsAcrossThreeSegmentsWithAGap) {
  TempDir dir;
  std::string error;
  auto catalogue = framewatch::Catalogue::open(dir / "framewatch.db", {}, &error);
  ASSERT_TRUE(catalogue) << error;
  // Three real segments of 20 frames at 10 per second: 0..1900, 2000..3900
  // and, after a gap of 1.1 s, 5000..6900.
  for (int64_t start : {0, 2000, 5000}) {
    SegmentRow s;
    s.camera = "door";
    s.path = segment_name(dir / "door_", kT0 + start);
    ASSERT_TRUE(make_segment(s.path, 20));
    s.start_ms = kT0 + start;
    s.end_ms = kT0 + start + 1900;
    s.frames = 20;
    catalogue->add_segment(s);
  }
  ASSERT_TRUE(catalogue->flush());

  const std::string clip = dir / "clip.mp4";
  ASSERT_TRUE(framewatch::clip_by_wall_time(*catalogue, "door", kT0 + 1000, kT0 + 6000, clip,
                                            nullptr, &error))
      << error;
  // 1000..1900 of the first (10 frames), all 20 of the second, 5000..6000
  // of the third (11), on one timeline where the gap keeps its length.
  EXPECT_EQ(probe_frames(clip), 41);
  framewatch::SegmentProbe probe;
  ASSERT_TRUE(framewatch::probe_segment(clip, &probe, &error)) << error;
  // Expected duration is to-from = 5000 ms, so the 1.1 s gap stays on the timeline.
  EXPECT_NEAR(probe.duration_ms, 5000, 34);

  EXPECT_FALSE(framewatch::clip_by_wall_time(*catalogue, "door", kT0 + 8000, kT0 + 9000,
                                             dir / "none.mp4", nullptr, &error));
  // Unlike plan_wall_clip, this error is prefixed with the camera name, and no output file is
  // created.
  EXPECT_EQ(error, "door: no recording holds that time");
  EXPECT_EQ(file_size(dir / "none.mp4"), -1);
}

}  // namespace
