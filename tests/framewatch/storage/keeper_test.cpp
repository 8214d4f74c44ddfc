// The keeper and a camera's recording tracker on a real, small, full volume.
#include <gtest/gtest.h>
#include <unistd.h>

#include "process.h"
#include "segment_maker.h"
#include "small_volume.h"
#include "storage/catalogue.h"
#include "storage/recording_tracker.h"
#include "storage/storage_keeper.h"

namespace {

using framewatch::RecordingAdvice;
using framewatch::RecordingTracker;
using framewatch::StorageKeeper;

constexpr int64_t kT0 = 1700000000000;
constexpr int64_t kWait = 30000;

struct Reports {
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
};

// Asks for room the way a camera's tracker does and waits for the sweep.
RecordingAdvice failed_frame_after_sweep(RecordingTracker *tracker, StorageKeeper *keeper,
                                         int64_t time_ms) {
  const int64_t before = keeper->state().sweeps;
  tracker->on_frame(nullptr, time_ms);
  EXPECT_TRUE(keeper->wait_for_sweeps(before + 1, kWait));
  return tracker->on_frame(nullptr, time_ms + 100);
}

TEST(Keeper, AFullVolumeCostsTheOldestFootageThenPausesAndResumesRecording) {
  SmallVolume volume(4 << 20);
  if (!volume.mounted()) GTEST_SKIP() << "no small volume to fill: " << volume.why_not();
  TempDir dir;  // the catalogue lives elsewhere: the full volume holds footage only
  std::string error;
  auto catalogue = framewatch::Catalogue::open(dir / "framewatch.db", {}, &error);
  ASSERT_TRUE(catalogue) << error;

  // Six closed segments of "door", 10 s apart.
  std::vector<std::string> segments;
  for (int i = 0; i < 6; ++i) {
    segments.push_back(segment_name(volume / "door_", kT0 + i * 10000));
    ASSERT_TRUE(make_segment(segments.back(), 40));
    catalogue->segment_opened("door", segments.back(), kT0 + i * 10000);
    catalogue->segment_progress(segments.back(), kT0 + i * 10000 + 3900, file_size(segments.back()),
                                40, true);
  }
  ASSERT_TRUE(catalogue->flush());
  const int64_t segment_bytes = file_size(segments[5]);

  // No limit at all; a recorder needs 2.5 segments of room.
  framewatch::KeeperSettings settings;
  settings.volume_path = volume.path();
  settings.cameras = {"door"};
  settings.interval_ms = 3600 * 1000;
  settings.least_room_bytes = segment_bytes * 5 / 2;
  Reports reports;
  settings.report = [&](const std::string &line) { reports.add(line); };
  StorageKeeper keeper(catalogue.get(), settings);
  ASSERT_TRUE(keeper.wait_for_sweeps(1, kWait));
  EXPECT_TRUE(reports.lines.empty());  // nothing to do without limits
  const std::string filler = fill_volume(volume.path(), segment_bytes / 4);
  ASSERT_FALSE(filler.empty());

  // A segment of the recorder's is being written when the volume is full.
  RecordingTracker tracker(catalogue.get(), &keeper, "door", 10000);
  const std::string open_segment = segment_name(volume / "door_", kT0 + 60000);
  ASSERT_TRUE(write_file(open_segment, "x"));
  EXPECT_FALSE(tracker.on_frame(open_segment.c_str(), kT0 + 60000).close_segment);

  // The failed write costs the three oldest segments, and recording tries again.
  RecordingAdvice advice = failed_frame_after_sweep(&tracker, &keeper, kT0 + 61000);
  EXPECT_TRUE(advice.close_segment);
  EXPECT_FALSE(advice.storage_full);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(file_size(segments[i]) >= 0, i >= 3) << i;
  ASSERT_EQ(reports.lines.size(), 1u);
  EXPECT_NE(reports.lines[0].find("storage: deleted 3 segments ("), std::string::npos)
      << reports.lines[0];
  EXPECT_NE(reports.lines[0].find("full_disk 3) of door"), std::string::npos) << reports.lines[0];
  // The segment the failure closed is in the catalogue, closed.
  std::vector<framewatch::SegmentRow> rows;
  ASSERT_TRUE(catalogue->all_segments(&rows, &error));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.back().path, open_segment);
  EXPECT_FALSE(rows.back().open);

  // Filled again: the rest of the closed footage goes, then nothing may.
  const std::string filler2 = fill_volume(volume.path(), segment_bytes / 4);
  ASSERT_FALSE(filler2.empty());
  advice = failed_frame_after_sweep(&tracker, &keeper, kT0 + 62000);
  EXPECT_TRUE(advice.close_segment);
  const std::string filler3 = fill_volume(volume.path(), segment_bytes / 4);
  ASSERT_FALSE(filler3.empty());
  advice = failed_frame_after_sweep(&tracker, &keeper, kT0 + 63000);
  EXPECT_TRUE(advice.storage_full);
  EXPECT_FALSE(advice.close_segment);
  EXPECT_TRUE(keeper.state().full);
  // Reported once; analysis goes on with frames not recorded.
  EXPECT_FALSE(tracker.on_frame(nullptr, kT0 + 63500).storage_full);
  EXPECT_TRUE(tracker.paused());

  // Room comes back (an operator deletes a file): recording tries again,
  // and its first recorded frame reports storage_ok.
  ASSERT_EQ(unlink(filler.c_str()), 0);
  const int64_t sweeps = keeper.state().sweeps;
  ASSERT_TRUE(keeper.wait_for_sweeps(sweeps + 1, kWait));
  advice = tracker.on_frame(nullptr, kT0 + 70000);
  EXPECT_TRUE(advice.close_segment);
  const std::string resumed = segment_name(volume / "door_", kT0 + 70100);
  ASSERT_TRUE(write_file(resumed, "x"));
  advice = tracker.on_frame(resumed.c_str(), kT0 + 70100);
  EXPECT_TRUE(advice.storage_ok);
  EXPECT_FALSE(tracker.on_frame(resumed.c_str(), kT0 + 70200).storage_ok);
}

TEST(Tracker, TellsTheCatalogueAboutSegmentsAndClosesThemAtTheirLength) {
  TempDir dir;
  std::string error;
  auto catalogue = framewatch::Catalogue::open(dir / "framewatch.db", {}, &error);
  ASSERT_TRUE(catalogue) << error;
  RecordingTracker tracker(catalogue.get(), nullptr, "door", 10000);
  const std::string first = dir / "door_1.mp4", second = dir / "door_2.mp4";
  ASSERT_TRUE(write_file(first, "12345"));
  ASSERT_TRUE(write_file(second, "1234567"));
  int64_t t = kT0;
  for (; t < kT0 + 10000; t += 100) EXPECT_FALSE(tracker.on_frame(first.c_str(), t).close_segment);
  EXPECT_TRUE(tracker.on_frame(first.c_str(), t).close_segment);
  tracker.segment_closed();
  // The recorder moves on by itself too.
  tracker.on_frame(second.c_str(), t + 100);
  tracker.on_frame(second.c_str(), t + 200);
  ASSERT_TRUE(catalogue->flush());
  std::vector<framewatch::SegmentRow> rows;
  ASSERT_TRUE(catalogue->all_segments(&rows, &error));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, first);
  EXPECT_EQ(rows[0].start_ms, kT0);
  EXPECT_EQ(rows[0].end_ms, kT0 + 10000);
  EXPECT_EQ(rows[0].frames, 101);
  EXPECT_EQ(rows[0].bytes, 5);
  EXPECT_FALSE(rows[0].open);
  EXPECT_TRUE(rows[1].open);

  // Without a keeper, a failed recording retries once a segment's length passed.
  tracker.on_frame(second.c_str(), t + 300);
  EXPECT_FALSE(tracker.on_frame(nullptr, t + 400).close_segment);
  EXPECT_FALSE(tracker.on_frame(nullptr, t + 5000).close_segment);
  EXPECT_TRUE(tracker.on_frame(nullptr, t + 10400).close_segment);
  EXPECT_FALSE(tracker.on_frame(nullptr, t + 10500).close_segment);
  ASSERT_TRUE(catalogue->flush());
  ASSERT_TRUE(catalogue->all_segments(&rows, &error));
  EXPECT_FALSE(rows[1].open);
  EXPECT_EQ(rows[1].end_ms, t + 300);
  EXPECT_EQ(rows[1].frames, 3);
}

}  // namespace

// A failure that is not for lack of room (a missing folder, a read-only
// volume) is no sweep's to mend: the keeper is not asked, and recording
// tries again once a segment's length has passed; a later lack of room is
// the keeper's again.
TEST(Tracker, AFailureOtherThanRoomRetriesAtTheSegmentLengthWithoutASweep) {
  TempDir dir;
  std::string error;
  auto catalogue = framewatch::Catalogue::open(dir / "framewatch.db", {}, &error);
  ASSERT_TRUE(catalogue) << error;
  framewatch::KeeperSettings settings;
  settings.volume_path = dir.path();
  settings.cameras = {"door"};
  settings.interval_ms = 3600 * 1000;
  Reports reports;
  settings.report = [&](const std::string &line) { reports.add(line); };
  StorageKeeper keeper(catalogue.get(), settings);
  ASSERT_TRUE(keeper.wait_for_sweeps(1, kWait));
  RecordingTracker tracker(catalogue.get(), &keeper, "door", 10000);
  const framewatch::WriteFailure other = framewatch::WriteFailure::Other;

  const int64_t sweeps = keeper.state().sweeps;
  for (int64_t t = kT0; t < kT0 + 10000; t += 500) {
    const RecordingAdvice advice = tracker.on_frame(nullptr, t, other);
    EXPECT_FALSE(advice.close_segment || advice.storage_full || advice.storage_ok) << t - kT0;
    EXPECT_TRUE(tracker.paused());
  }
  EXPECT_TRUE(tracker.on_frame(nullptr, kT0 + 10000, other).close_segment);
  EXPECT_FALSE(tracker.on_frame(nullptr, kT0 + 10500, other).close_segment);
  EXPECT_EQ(keeper.state().sweeps, sweeps);  // nobody asked for room

  // Now the volume is full: the keeper is asked, sweeps, finds room (the
  // volume has plenty) and recording tries again at once.
  EXPECT_FALSE(tracker.on_frame(nullptr, kT0 + 11000).close_segment);
  ASSERT_TRUE(keeper.wait_for_sweeps(sweeps + 1, kWait));
  const RecordingAdvice advice = tracker.on_frame(nullptr, kT0 + 11100);
  EXPECT_TRUE(advice.close_segment);
  EXPECT_FALSE(advice.storage_full);

  // A recorded frame ends the pause, without storage_ok: storage_full was never said.
  const std::string segment = dir / "door_1.mp4";
  ASSERT_TRUE(write_file(segment, "x"));
  EXPECT_FALSE(tracker.on_frame(segment.c_str(), kT0 + 11200).storage_ok);
  EXPECT_FALSE(tracker.paused());
}
