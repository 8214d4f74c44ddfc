// Segment files on disk: their names, what they hold, and reconciling the
// catalogue with them after a crash.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "process.h"
#include "segment_maker.h"
#include "storage/catalogue.h"
#include "storage/reconcile.h"
#include "storage/segment_files.h"
#include "storage/segment_probe.h"

namespace {

using framewatch::SegmentRow;

constexpr int64_t kT0 = 1700000000000;

// The stem after the prefix is seconds, a dash and microseconds: 1283781234-5123 gives 1283781234
// * 1000 + 5123 / 1000 = 1283781234005. These give -1: a microsecond part of 1000000, a missing or
// negative part, a non-digit, another extension or folder, and a longer stem such as door_2_.
TEST(SegmentFiles, NamesGiveTheFirstFrameTime) {
  struct NameCase {
    const char *path;
    int64_t start_ms;
  };
  const NameCase cases[] = {
      {"rec/door_1283781234-5123.mp4", 1283781234005},
      {"rec/door_1283781234-999999.mp4", 1283781234999},
      {"rec/door_0-0.mp4", 0},
      {"rec/door_2_1283781234-5123.mp4", -1},  // another camera's stem
      {"rec/door_1283781234-1000000.mp4", -1},
      {"rec/door_1283781234.mp4", -1},
      {"rec/door_1283781234-5123.mkv", -1},
      {"rec/door_1283781234-5123.mp4.part", -1},
      {"rec/door_-5123.mp4", -1},
      {"rec/door_12a-5123.mp4", -1},
      {"other/door_1283781234-5123.mp4", -1},
  };
  for (const NameCase &c : cases)
    EXPECT_EQ(framewatch::segment_file_start_ms(c.path, "rec/door_"), c.start_ms) << c.path;
}

TEST(SegmentFiles, ListsACamerasSegmentsOldestFirst) {
  TempDir dir;
  const std::string prefix = dir / "door_";
  for (const std::string name : {"door_1700000000-5000.mp4", "door_1699999999-0.mp4",
                                 "door_2_1700000000-0.mp4", "door_x.mp4", "yard_1-0.mp4"})
    ASSERT_TRUE(write_file(dir / name, "x"));
  // Only two of the five files match the prefix, and they come back sorted by start time:
  // 1699999999000 before 1700000000005, the reverse of the order they were written in.
  const auto files = framewatch::list_segment_files(prefix);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, dir / "door_1699999999-0.mp4");
  EXPECT_EQ(files[0].start_ms, 1699999999000);
  EXPECT_EQ(files[1].path, dir / "door_1700000000-5000.mp4");
  // A folder that does not exist yields an empty list rather than a failure.
  EXPECT_TRUE(framewatch::list_segment_files(dir / "missing/door_").empty());
}

// A segment whose recorder was killed with SIGKILL while writing it.
std::string killed_recording(const TempDir &dir, int64_t start_ms) {
  const std::string path = segment_name(dir / "door_", start_ms);
  LiveProcess ffmpeg;
  // -re paces ffmpeg at real time, so the file grows while the loop below waits. Writing an empty
  // moov and a fragment per key frame (every 5 frames) leaves the part already written readable
  // when the process dies.
  EXPECT_TRUE(ffmpeg.start({FFMPEG_EXE,
                            "-v",
                            "error",
                            "-re",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc=size=160x120:rate=10",
                            "-t",
                            "60",
                            "-pix_fmt",
                            "yuv420p",
                            "-c:v",
                            "mpeg4",
                            "-g",
                            "5",
                            "-flush_packets",
                            "1",
                            "-movflags",
                            "frag_keyframe+empty_moov+default_base_moof",
                            path}));
  // Wait for a few fragments to be out, then kill it mid-write.
  for (int i = 0; i < 200 && file_size(path) < 20000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // SIGKILL gives ffmpeg no chance to finish the file, leaving it as a crash would.
  ffmpeg.signal(SIGKILL);
  ffmpeg.finish(5000);
  return path;
}

TEST(SegmentProbe, ReadsFramesAndEndUpToWhereARecorderWasKilled) {
  TempDir dir;
  const std::string whole = dir / "whole.mp4";
  // At 10 frames per second the duration runs from the first frame's time to the last's: (25 - 1)
  // * 100 = 2400 ms, not 2500.
  ASSERT_TRUE(make_segment(whole, 25));
  framewatch::SegmentProbe probe;
  std::string error;
  ASSERT_TRUE(framewatch::probe_segment(whole, &probe, &error)) << error;
  EXPECT_EQ(probe.frames, 25);
  EXPECT_EQ(probe.duration_ms, 2400);
  EXPECT_EQ(probe.bytes, file_size(whole));

  const std::string killed = killed_recording(dir, kT0);
  ASSERT_TRUE(framewatch::probe_segment(killed, &probe, &error)) << error;
  // How many frames got out depends on timing, so only more than one fragment's worth is required,
  // and the duration must still match the frame count.
  EXPECT_GT(probe.frames, 5);
  EXPECT_EQ(probe.duration_ms, (probe.frames - 1) * 100);

  // A file that never got its header, and one that is not there.
  ASSERT_TRUE(write_file(dir / "empty.mp4", ""));
  // An empty file probes as success with zero frames; only a missing file fails, and its error
  // names the path.
  ASSERT_TRUE(framewatch::probe_segment(dir / "empty.mp4", &probe, &error));
  EXPECT_EQ(probe.frames, 0);
  EXPECT_FALSE(framewatch::probe_segment(dir / "missing.mp4", &probe, &error));
  EXPECT_NE(error.find("missing.mp4"), std::string::npos);
}

TEST(Reconcile, CrashLeftoversAreAddedOrClosedAndRemovedFilesDropped) {
  TempDir dir;
  const std::string prefix = dir / "door_";
  std::string error;
  auto c = framewatch::Catalogue::open(dir / "framewatch.db", {}, &error);
  ASSERT_TRUE(c) << error;

  // Left open by a killed recorder; known to the catalogue.
  const std::string killed = killed_recording(dir, kT0);
  // The catalogue holds this segment as open, with no end yet.
  c->segment_opened("door", killed, kT0);
  // Finished but never recorded in the catalogue.
  const std::string unknown = segment_name(prefix, kT0 + 60000);
  ASSERT_TRUE(make_segment(unknown, 25));
  // In the catalogue, with an event, but removed by hand.
  const std::string removed = segment_name(prefix, kT0 - 60000);
  // This row gets a start, progress and an event pointing at its path, but its file is never
  // created, as if removed by hand.
  c->segment_opened("door", removed, kT0 - 60000);
  c->segment_progress(removed, kT0 - 1000, 100, 10, true);
  framewatch::EventRow event;
  event.camera = "door";
  event.kind = "motion_started";
  event.time_ms = kT0 - 30000;
  event.segment = removed;
  event.line = "{}";
  c->add_event(event);
  // A recorder killed before its header was out, and a stranger.
  const std::string empty = segment_name(prefix, kT0 + 120000);
  // The empty file is named like a segment, so the reconcile deletes it; notes.txt does not match
  // the prefix and must survive.
  ASSERT_TRUE(write_file(empty, ""));
  ASSERT_TRUE(write_file(dir / "notes.txt", "keep me"));
  // The flush must succeed before the reconcile reads the catalogue.
  ASSERT_TRUE(c->flush());

  // Each camera is passed with its file prefix, and the last argument is the current time.
  const auto result = framewatch::reconcile_catalogue(c.get(), {{"door", prefix}}, kT0 + 200000);
  // The expected outcome is one of each: the unknown file added, the killed file's open row
  // closed, the removed file's row dropped and the empty file deleted.
  EXPECT_EQ(result.added, 1);
  EXPECT_EQ(result.closed, 1);
  EXPECT_EQ(result.missing, 1);
  EXPECT_EQ(result.empty, 1);
  EXPECT_TRUE(result.failures.empty()) << result.failures.front();
  EXPECT_EQ(framewatch::describe_reconcile(result),
            "storage: catalogue reconciled with the files: 1 added, 1 closed, 1 missing dropped, "
            "1 empty deleted");
  EXPECT_EQ(file_size(empty), -1);
  EXPECT_EQ(file_size(dir / "notes.txt"), 7);

  std::vector<SegmentRow> rows;
  ASSERT_TRUE(c->all_segments(&rows, &error));
  // Two rows remain, ordered by start: killed at kT0 and unknown at kT0 + 60000. The removed
  // file's row is gone.
  ASSERT_EQ(rows.size(), 2u);
  framewatch::SegmentProbe probe;
  ASSERT_TRUE(framewatch::probe_segment(killed, &probe, &error));
  EXPECT_EQ(rows[0].path, killed);
  EXPECT_FALSE(rows[0].open);
  EXPECT_EQ(rows[0].frames, probe.frames);
  // The closed row ends at its start plus the probed duration, that is, at the last frame written
  // before the kill.
  EXPECT_EQ(rows[0].end_ms, kT0 + probe.duration_ms);
  EXPECT_EQ(rows[1].path, unknown);
  EXPECT_EQ(rows[1].camera, "door");
  EXPECT_EQ(rows[1].start_ms, kT0 + 60000);
  // The added row's start comes from its file name, and its end adds the probed 2400 ms.
  EXPECT_EQ(rows[1].end_ms, kT0 + 60000 + 2400);
  EXPECT_EQ(rows[1].frames, 25);
  EXPECT_EQ(rows[1].bytes, file_size(unknown));
  std::vector<framewatch::EventRow> events;
  ASSERT_TRUE(c->events(framewatch::EventQuery{}, &events, &error));
  // Dropping the missing row also dropped the event attached to it.
  EXPECT_TRUE(events.empty());
  std::vector<framewatch::DeletionRow> log;
  ASSERT_TRUE(c->deletions(framewatch::RangeQuery{}, &log, &error));
  ASSERT_EQ(log.size(), 1u);
  // The drop is logged as a deletion with the reason "missing".
  EXPECT_EQ(log[0].reason, "missing");

  // A second pass finds nothing to do.
  const auto again = framewatch::reconcile_catalogue(c.get(), {{"door", prefix}}, kT0 + 300000);
  // With nothing done, describe_reconcile gives an empty string.
  EXPECT_EQ(framewatch::describe_reconcile(again), "");
}

}  // namespace
