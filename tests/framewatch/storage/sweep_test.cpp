// Sweeps over real segment files, snapshots and catalogue.
#include "storage/sweep.h"

#include <gtest/gtest.h>

#include <set>

#include "process.h"
#include "segment_maker.h"
#include "small_volume.h"
#include "storage/volume.h"

namespace {

using framewatch::SegmentRow;

constexpr int64_t kMinute = 60 * 1000;
constexpr int64_t kT0 = 1700000000000;

// Five one-minute segments of "door" starting at kT0 (the last still open),
// the second holding an event with a snapshot, and an event of "door" that
// no segment holds, with its snapshot, before them all.
struct Library {
  TempDir dir;
  std::unique_ptr<framewatch::Catalogue> catalogue;
  std::vector<std::string> segments;
  std::string held_snapshot, loose_snapshot;

  Library() {
    std::string error;
    catalogue = framewatch::Catalogue::open(dir / "framewatch.db", {}, &error);
    EXPECT_TRUE(catalogue) << error;
    for (int i = 0; i < 5; ++i) {
      const int64_t start = kT0 + i * kMinute;
      segments.push_back(segment_name(dir / "door_", start));
      EXPECT_TRUE(make_segment(segments.back(), 10));
      catalogue->segment_opened("door", segments.back(), start);
      catalogue->segment_progress(segments.back(), start + kMinute - 100,
                                  file_size(segments.back()), 10, i < 4);
    }
    held_snapshot = dir / "door-held.png";
    loose_snapshot = dir / "door-loose.png";
    EXPECT_TRUE(write_file(held_snapshot, "png"));
    EXPECT_TRUE(write_file(loose_snapshot, "png"));
    catalogue->add_event(event(kT0 + kMinute + 500, held_snapshot));
    catalogue->add_event(event(kT0 - 10 * kMinute, loose_snapshot));
    EXPECT_TRUE(catalogue->flush());
  }

  static framewatch::EventRow event(int64_t time_ms, const std::string &snapshot) {
    framewatch::EventRow e;
    e.camera = "door";
    e.kind = "motion_started";
    e.time_ms = time_ms;
    e.snapshot = snapshot;
    e.line = "{}";
    return e;
  }

  std::vector<std::string> on_disk() const {
    std::vector<std::string> out;
    for (const std::string &s : segments)
      if (file_size(s) >= 0) out.push_back(s);
    return out;
  }

  std::vector<std::string> catalogued() const {
    std::vector<SegmentRow> rows;
    std::string error;
    EXPECT_TRUE(catalogue->all_segments(&rows, &error)) << error;
    std::vector<std::string> out;
    for (const SegmentRow &r : rows) out.push_back(r.path);
    return out;
  }

  framewatch::SweepSettings settings(int64_t now_ms) const {
    framewatch::SweepSettings s;
    s.volume_path = dir.path();
    s.now_ms = now_ms;
    return s;
  }
};

TEST(Sweep, AgeTakesOldFootageAndKeepsEventFootageLonger) {
  Library lib;
  // Ten minutes after the last segment's end: every closed one is older
  // than the age limit of 5 minutes; the one with an event is kept 20.
  auto settings = lib.settings(kT0 + 15 * kMinute);
  settings.policy.defaults.max_age_ms = 5 * kMinute;
  settings.policy.defaults.event_max_age_ms = 20 * kMinute;
  const auto result = framewatch::sweep_storage(lib.catalogue.get(), settings);
  const auto &s = lib.segments;
  EXPECT_EQ(lib.on_disk(), (std::vector<std::string>{s[1], s[4]}));
  EXPECT_EQ(lib.catalogued(), lib.on_disk());
  EXPECT_EQ(result.segments, 3);
  EXPECT_EQ(result.reasons.at("age"), 3);
  // The event no segment holds is past its 20 minutes: it goes with its snapshot.
  EXPECT_EQ(file_size(lib.loose_snapshot), -1);
  EXPECT_EQ(file_size(lib.held_snapshot), 3);
  EXPECT_EQ(result.snapshots, 1);
  const std::string line = framewatch::describe_sweep(result);
  EXPECT_EQ(line.rfind("storage: deleted 3 segments (", 0), 0u) << line;
  EXPECT_NE(line.find("age 3) of door, 1 snapshots; "), std::string::npos) << line;
  EXPECT_NE(line.find(" free of "), std::string::npos) << line;

  // Later, the event footage goes too, with its snapshot, and the log says why.
  settings.now_ms = kT0 + 30 * kMinute;
  const auto later = framewatch::sweep_storage(lib.catalogue.get(), settings);
  EXPECT_EQ(later.segments, 1);
  EXPECT_EQ(file_size(lib.held_snapshot), -1);
  EXPECT_EQ(lib.on_disk(), (std::vector<std::string>{s[4]}));
  std::vector<framewatch::DeletionRow> log;
  std::string error;
  ASSERT_TRUE(lib.catalogue->deletions(framewatch::RangeQuery{}, &log, &error));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3].segment.path, s[1]);
  EXPECT_EQ(log[3].segment.events, 1);
  // Nothing left to do: no line.
  EXPECT_EQ(framewatch::describe_sweep(framewatch::sweep_storage(lib.catalogue.get(), settings)),
            "");
}

TEST(Sweep, SizeTakesTheOldestFirst) {
  Library lib;
  auto settings = lib.settings(kT0 + 5 * kMinute);
  // Room for the open segment and two closed ones.
  settings.policy.max_bytes =
      file_size(lib.segments[4]) + file_size(lib.segments[3]) + file_size(lib.segments[2]) + 10;
  const auto result = framewatch::sweep_storage(lib.catalogue.get(), settings);
  const auto &s = lib.segments;
  EXPECT_EQ(lib.on_disk(), (std::vector<std::string>{s[2], s[3], s[4]}));
  EXPECT_EQ(lib.catalogued(), lib.on_disk());
  EXPECT_EQ(result.reasons.at("size"), 2);
  EXPECT_EQ(file_size(lib.held_snapshot), -1);  // it went with its segment
  EXPECT_EQ(file_size(lib.loose_snapshot), 3);  // no age limit: kept
}

TEST(Sweep, AVolumeShortOfRoomLosesEveryClosedSegmentButNeverTheOpenOne) {
  Library lib;
  auto settings = lib.settings(kT0 + 5 * kMinute);
  // More free room than the volume has: never satisfied.
  settings.policy.min_free_bytes = framewatch::volume_space(lib.dir.path()).total_bytes + 1;
  const auto result = framewatch::sweep_storage(lib.catalogue.get(), settings);
  EXPECT_EQ(lib.on_disk(), (std::vector<std::string>{lib.segments[4]}));
  EXPECT_EQ(result.reasons.at("free_space"), 4);
  EXPECT_GT(result.space.free_bytes, 0);
}

// Two cameras on two volumes: the one short of room loses its own oldest
// footage; the other keeps its footage, older as it is. A share of the
// volume is a share of each volume.
TEST(Sweep, EachVolumeKeepsItsOwnFreeRoom) {
  SmallVolume small(4 << 20), large(8 << 20);
  if (!small.mounted() || !large.mounted())
    GTEST_SKIP() << "no small volumes to fill: " << small.why_not() << large.why_not();
  TempDir dir;
  std::string error;
  auto catalogue = framewatch::Catalogue::open(dir / "framewatch.db", {}, &error);
  ASSERT_TRUE(catalogue) << error;
  struct Camera {
    const char *name;
    const SmallVolume &volume;
    int64_t t0;
    std::vector<std::string> segments;
  } cameras[] = {{"door", small, kT0 + 10 * kMinute, {}}, {"yard", large, kT0, {}}};
  framewatch::SweepSettings settings;
  settings.volume_path = dir.path();
  settings.now_ms = kT0 + 20 * kMinute;
  for (Camera &camera : cameras) {
    settings.camera_folders[camera.name] = camera.volume.path();
    for (int i = 0; i < 3; ++i) {
      const int64_t start = camera.t0 + i * kMinute;
      camera.segments.push_back(segment_name(camera.volume / camera.name + "_", start));
      ASSERT_TRUE(make_segment(camera.segments.back(), 10));
      catalogue->segment_opened(camera.name, camera.segments.back(), start);
      catalogue->segment_progress(camera.segments.back(), start + kMinute - 100,
                                  file_size(camera.segments.back()), 10, i < 2);
    }
  }
  ASSERT_TRUE(catalogue->flush());
  // A quarter of each: 1 MB of the small one, 2 MB of the large one.
  settings.policy.min_free_percent = 25;
  ASSERT_FALSE(fill_volume(small.path(), 512 << 10).empty());
  ASSERT_FALSE(fill_volume(large.path(), 3 << 20).empty());

  const auto result = framewatch::sweep_storage(catalogue.get(), settings);
  EXPECT_EQ(result.reasons.at("free_space"), 2);
  EXPECT_EQ(result.cameras, (std::set<std::string>{"door"}));
  for (const Camera &camera : cameras)
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(file_size(camera.segments[i]) >= 0, camera.name == std::string("yard") || i == 2)
          << camera.name << i;
  const auto &door = result.volumes.at(result.camera_volumes.at("door"));
  const auto &yard = result.volumes.at(result.camera_volumes.at("yard"));
  EXPECT_LT(door.free_bytes, 1 << 20);
  EXPECT_GT(yard.free_bytes, 2 << 20);
  EXPECT_NE(result.camera_volumes.at("door"), result.camera_volumes.at("yard"));
}

}  // namespace
