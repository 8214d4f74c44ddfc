// Rolling recording: segment names, the 900-second rule, the skip rule,
// flush_output, failing directories and disks, and a host killed in the
// middle of a segment. Every closed segment is read back with ffprobe.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "stream_internal.h"
#include "stream_support.h"

namespace {

using namespace stream_test;
using namespace std::chrono_literals;

constexpr int32_t kStartSec = 1600000000;
constexpr int32_t kStartUsec = 250000;

struct Delivered {
  int64_t timestamp;
  std::string file_name;
};

// A recording stream on the small clip whose read thread has ended; the
// ring holds 16 frames that the test may re-time.
StreamData *open_drained_recording(const std::string &prefix) {
  StreamData *stream = open_stream(small_clip().c_str(), 320, 240, prefix.c_str(), 1, capture_log);
  if (stream) wait_for([&] { return load_flag(&stream->thread_running) == 0; }, 20s);
  return stream;
}

// Gives the held frames these capture times (seconds after the start, in
// microseconds) and drops the rest. The read thread has ended.
void retime_held_frames(StreamData *stream, const std::vector<int64_t> &offsets_us) {
  ASSERT_LE(offsets_us.size(), static_cast<size_t>(stream->ring_count));
  for (size_t i = 0; i < offsets_us.size(); ++i) {
    RingSlot &slot = stream->ring[(stream->ring_head + i) % FRAMEPIPE_RING_SLOTS];
    const int64_t us = int64_t{kStartSec} * 1000000 + kStartUsec + offsets_us[i];
    slot.sec = static_cast<int32_t>(us / 1000000);
    slot.usec = static_cast<int32_t>(us % 1000000);
    slot.time_ms = us / 1000;
  }
  stream->ring_count = static_cast<int32_t>(offsets_us.size());
}

// Takes every held frame; null results (skipped frames) are counted.
std::vector<Delivered> deliver_all(StreamData *stream, int *skipped) {
  std::vector<Delivered> delivered;
  *skipped = 0;
  for (int call = 0; call < 64; ++call) {
    FrameData *frame = get_new_frame(stream, 0);
    if (!frame) {
      ++*skipped;
      continue;
    }
    const bool end = frame->picture == nullptr;
    if (!end) delivered.push_back({frame->timestamp, frame->file_name ? frame->file_name : ""});
    free_frame_data(&frame);
    if (end) break;
  }
  return delivered;
}

std::string segment_name(const std::string &prefix, int64_t offset_us) {
  const int64_t us = int64_t{kStartSec} * 1000000 + kStartUsec + offset_us;
  return prefix + std::to_string(us / 1000000) + "-" + std::to_string(us % 1000000) + ".mp4";
}

// Start of a segment in ms, from its name "<prefix><sec>-<usec>.mp4".
int64_t segment_start_ms(const std::string &name) {
  const size_t dash = name.rfind('-');
  const size_t digits = name.find_last_not_of("0123456789", dash - 1) + 1;
  return atoll(name.substr(digits, dash - digits).c_str()) * 1000 +
         atoll(name.substr(dash + 1).c_str()) / 1000;
}

// Reads `file` with ffprobe and checks that its frames are on the 1/30 s grid
// from the segment start and match the timestamps delivered for it.
void expect_segment_matches(const std::string &file, const std::vector<int64_t> &timestamps) {
  const std::vector<double> times = probe_frame_times(file);
  ASSERT_EQ(times.size(), timestamps.size()) << file;
  const int64_t start = segment_start_ms(file);
  for (size_t i = 0; i < times.size(); ++i) {
    const double ticks = times[i] * 30.0;
    EXPECT_NEAR(ticks, std::round(ticks), 0.01) << file << " frame " << i;
    const int64_t pts = llround(ticks);
    EXPECT_EQ(timestamps[i], start + av_rescale_q(pts, kOutputTimeBase, AVRational{1, 1000}))
        << file << " frame " << i;
  }
}

std::map<std::string, std::vector<int64_t>> by_segment(const std::vector<Delivered> &frames) {
  std::map<std::string, std::vector<int64_t>> segments;
  for (const Delivered &frame : frames) segments[frame.file_name].push_back(frame.timestamp);
  return segments;
}

// Each test records on the small clip, seen as a 25 fps source, into its own
// directory.
class StreamRecording : public ::testing::Test {
 protected:
  TempDir dir;
  StepClock clock{int64_t{kStartSec} * 1000, 40000};
};

TEST_F(StreamRecording, SegmentHoldsEveryDeliveredFrameOnTheGrid) {
  const std::string prefix = dir.path() + "/cam2_";
  StreamData *stream = open_drained_recording(prefix);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(stream->ring_count, 16);
  int skipped = 0;
  const std::vector<Delivered> frames = deliver_all(stream, &skipped);
  ASSERT_EQ(frames.size(), 16u);
  EXPECT_EQ(skipped, 0);
  const std::string name = frames[0].file_name;
  char expected[256];
  snprintf(expected, sizeof expected, "%s%ld-%ld.mp4", prefix.c_str(),
           static_cast<long>(stream->segment_start_sec),
           static_cast<long>(stream->segment_start_usec));
  EXPECT_EQ(name, expected);
  EXPECT_EQ(frames[0].timestamp, segment_start_ms(name));  // pts 0
  free_stream_data(&stream);                               // closes the segment
  EXPECT_EQ(dir.files_with_suffix(".mp4"), std::vector<std::string>{name});
  expect_segment_matches(name, by_segment(frames)[name]);
}

TEST_F(StreamRecording, SegmentsCloseAfter900SecondsAndSkipRepeatedTicks) {
  const std::string prefix = dir.path() + "/cam_";
  StreamData *stream = open_drained_recording(prefix);
  ASSERT_NE(stream, nullptr);
  std::vector<int64_t> offsets;
  for (int64_t s = 0; s <= 1100; s += 100) offsets.push_back(s * 1000000);  // 0 .. 1100 s
  // After a stall of 1900 s: three frames, one of them in the same tick as
  // its predecessor (neither written nor delivered).
  for (int64_t us : {3000000000LL, 3050000000LL, 3050010000LL, 3100000000LL}) offsets.push_back(us);
  retime_held_frames(stream, offsets);
  int skipped = 0;
  const std::vector<Delivered> frames = deliver_all(stream, &skipped);
  EXPECT_EQ(skipped, 1);
  ASSERT_EQ(frames.size(), 15u);
  free_stream_data(&stream);

  const std::vector<std::string> expected{segment_name(prefix, 0), segment_name(prefix, 1000000000),
                                          segment_name(prefix, 3000000000)};
  EXPECT_EQ(dir.files_with_suffix(".mp4"), expected);
  auto segments = by_segment(frames);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[expected[0]].size(), 10u);  // 0 .. 900 s: age 900 is not more than 900
  EXPECT_EQ(segments[expected[1]].size(), 2u);
  EXPECT_EQ(segments[expected[2]].size(), 3u);
  for (const std::string &file : expected) expect_segment_matches(file, segments[file]);
  // Here every capture time is on the grid, so timestamps are capture times.
  EXPECT_EQ(frames[9].timestamp, int64_t{kStartSec} * 1000 + 250 + 900000);
  EXPECT_EQ(frames[14].timestamp, int64_t{kStartSec} * 1000 + 250 + 3100000);
}

TEST_F(StreamRecording, FlushOutputClosesTheSegment) {
  const std::string prefix = dir.path() + "/f_";
  StreamData *stream = open_drained_recording(prefix);
  ASSERT_NE(stream, nullptr);
  retime_held_frames(stream, {0, 100000, 200000, 300000, 400000});
  std::vector<int64_t> first_segment;
  for (int i = 0; i < 3; ++i) {
    FrameData *frame = get_new_frame(stream, 0);
    ASSERT_NE(frame, nullptr);
    first_segment.push_back(frame->timestamp);
    free_frame_data(&frame);
  }
  flush_output(stream);
  EXPECT_EQ(stream->segment_name, nullptr);
  EXPECT_EQ(stream->output, nullptr);
  flush_output(stream);  // nothing open: nothing happens
  expect_segment_matches(segment_name(prefix, 0), first_segment);
  FrameData *next = get_new_frame(stream, 0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->file_name, segment_name(prefix, 300000));
  free_frame_data(&next);
  free_stream_data(&stream);
  EXPECT_EQ(dir.files_with_suffix(".mp4").size(), 2u);

  // A stream that does not record keeps its file-less encoder.
  StreamData *plain = open_stream(small_clip().c_str(), 320, 240, prefix.c_str(), 0, capture_log);
  ASSERT_NE(plain, nullptr);
  OutputData *encoder = plain->output;
  flush_output(plain);
  EXPECT_EQ(plain->output, encoder);
  free_stream_data(&plain);
}

TEST_F(StreamRecording, VanishedDirectoryPausesRecordingUntilTheSegmentBoundary) {
  const std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  StreamData *stream = open_drained_recording(sub + "/cam_");
  ASSERT_NE(stream, nullptr);
  // Two frames recorded; the folder goes; the third frame's segment fails.
  // The frames up to 900 s after that failed start are delivered without a
  // segment and without another attempt; the one at the boundary tries again.
  retime_held_frames(stream,
                     {0, 100000, 1000000, 1100000, 500000000, 900999999, 901000000, 901100000});
  EXPECT_EQ(poll_frames(stream, 2, 5s), 2);
  ASSERT_EQ(run_program({"/bin/rm", "-rf", sub}), 0);
  flush_output(stream);  // the open segment was unlinked with its directory
  clear_log();
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    FrameData *frame = get_new_frame(stream, 0);
    ASSERT_NE(frame, nullptr) << "frame " << i << " was not delivered";
    ASSERT_NE(frame->picture, nullptr);
    EXPECT_EQ(frame->file_name, nullptr);
    // Without a segment the timestamp is on the grid of a stream that does
    // not record: the capture time truncated to 1/30 s from 0.
    const int64_t captured = stream->last_delivered_ms;
    EXPECT_LE(frame->timestamp, captured);
    EXPECT_GT(frame->timestamp, captured - 34);
    free_frame_data(&frame);
  }
  // One failure, reported once, with what the system said.
  std::vector<std::string> failures;
  for (const LoggedMessage &m : logged())
    if (m.level == 40) failures.push_back(m.text);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "Could not open the output file " + segment_name(sub + "/cam_", 1000000) +
                             ": No such file or directory");
  RecordingState state{};
  ASSERT_EQ(get_recording_state(stream, &state), 0);
  EXPECT_EQ(state.recording, 0);
  EXPECT_EQ(state.failures, 1);
  EXPECT_EQ(state.retry_ms, int64_t{kStartSec} * 1000 + 250 + 1000 + 900000);
  EXPECT_EQ(std::string(state.reason), failures[0]);

  // The folder is back: the frame at the boundary opens a segment.
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  FrameData *frame = get_new_frame(stream, 0);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(frame->file_name, nullptr);
  EXPECT_EQ(frame->file_name, segment_name(sub + "/cam_", 901000000));
  free_frame_data(&frame);
  ASSERT_EQ(get_recording_state(stream, &state), 0);
  EXPECT_EQ(state.recording, 1);
  EXPECT_EQ(state.failures, 1);
  EXPECT_EQ(state.retry_ms, 0);
  free_stream_data(&stream);
  EXPECT_EQ(get_recording_state(nullptr, &state), -1);
  EXPECT_EQ(state.recording, 0);
}

TEST_F(StreamRecording, FlushOutputEndsAPauseAndTheNextFrameTriesAgain) {
  const std::string prefix = dir.file("missing") + "/cam_";
  StreamData *stream = open_drained_recording(prefix);
  ASSERT_NE(stream, nullptr);
  retime_held_frames(stream, {0, 100000, 200000});
  clear_log();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    FrameData *frame = get_new_frame(stream, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->file_name, nullptr);
    free_frame_data(&frame);
    RecordingState state{};
    ASSERT_EQ(get_recording_state(stream, &state), 0);
    EXPECT_EQ(state.recording, 0);
    EXPECT_EQ(state.failures, attempt);
    flush_output(stream);
    ASSERT_EQ(get_recording_state(stream, &state), 0);
    EXPECT_EQ(state.recording, 1);  // the next frame tries
  }
  ASSERT_EQ(mkdir(dir.file("missing").c_str(), 0700), 0);
  FrameData *frame = get_new_frame(stream, 0);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->file_name, segment_name(prefix, 200000));
  free_frame_data(&frame);
  free_stream_data(&stream);
  size_t reported = 0;
  for (const LoggedMessage &m : logged())
    reported += m.text.find("No such file or directory") != std::string::npos ? 1 : 0;
  EXPECT_EQ(reported, 2u);  // once per attempt

  // A stream that does not record reports so.
  StreamData *plain = open_stream(small_clip().c_str(), 320, 240, "", 0, capture_log);
  ASSERT_NE(plain, nullptr);
  RecordingState state{};
  ASSERT_EQ(get_recording_state(plain, &state), 0);
  EXPECT_EQ(state.recording, -1);
  free_stream_data(&plain);
}

// Where recordings cannot go, and what the system says about it.
struct UnwritableCase {
  const char *name;
  const char *reason;
};
void PrintTo(const UnwritableCase &c, std::ostream *out) { *out << c.name; }

// A real source played in real time, recording where it cannot: every frame
// is delivered all the same, the failure is reported once with its reason,
// and nothing is left behind.
class UnwritableRecording : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableRecording, FramesKeepComingAndTheFailureIsReportedOnce) {
  const UnwritableCase &c = GetParam();
  TempDir dir;
  std::unique_ptr<ScratchVolume> volume;
  std::string prefix;
  const std::string kind = c.name;
  if (kind == "MissingFolder") {
    prefix = dir.file("no/such") + "/cam_";
  } else if (kind == "FileForAFolder") {
    std::ofstream(dir.file("plain")) << "x";
    prefix = dir.file("plain") + "/cam_";
  } else {
    volume = std::make_unique<ScratchVolume>(256 * 1024, kind == "ReadOnlyVolume" ? "ro" : "");
    if (!volume->mounted()) GTEST_SKIP() << volume->why();
    if (kind == "FullVolume") {
      ASSERT_TRUE(volume->fill());
    }
    prefix = volume->path() + "/cam_";
  }
  clear_log();
  StreamData *stream = open_stream(small_clip().c_str(), 320, 240, prefix.c_str(), 1, capture_log);
  ASSERT_NE(stream, nullptr);
  int delivered = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    FrameData *frame = get_new_frame(stream, 0);
    if (frame) {
      ended = frame->picture == nullptr;
      if (!ended) {
        ++delivered;
        EXPECT_EQ(frame->file_name, nullptr);
      }
      free_frame_data(&frame);
    }
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ended);
  EXPECT_GE(delivered, 8);  // a 2 s clip at up to 10 frames a second
  RecordingState state{};
  ASSERT_EQ(get_recording_state(stream, &state), 0);
  EXPECT_EQ(state.recording, 0);
  EXPECT_EQ(state.failures, 1);
  EXPECT_NE(std::string(state.reason).find(c.reason), std::string::npos) << state.reason;
  free_stream_data(&stream);
  size_t reported = 0;
  for (const LoggedMessage &m : logged())
    reported += m.text.find(c.reason) != std::string::npos ? 1 : 0;
  EXPECT_EQ(reported, 1u);
  if (volume) {
    EXPECT_TRUE(volume->files_with_suffix(".mp4").empty());  // no empty segment left
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnwritableRecording,
    ::testing::Values(UnwritableCase{"MissingFolder", "No such file or directory"},
                      UnwritableCase{"FileForAFolder", "Not a directory"},
                      UnwritableCase{"ReadOnlyVolume", "Read-only file system"},
                      UnwritableCase{"FullVolume", "No space left on device"}),
    [](const ::testing::TestParamInfo<UnwritableCase> &info) { return info.param.name; });

// A live-paced MPEG-TS source over loopback TCP for the host program.
struct LiveSource {
  LiveSource()
      : payload(read_file(mpegts_clip())),
        server(payload, payload.size() / 4, payload.size() / 8) {}
  std::string payload;
  StallingServer server;
};

struct HostRun {
  std::vector<Delivered> frames;
  std::vector<std::string> logs;
  std::string done;
};

// Reads the host's report lines until `stop` says so, the host ends, or 30 s.
HostRun read_host(int fd, const std::function<bool(const HostRun &)> &stop) {
  HostRun run;
  std::string line;
  while (read_line(fd, &line, 30000)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "frame") {
      Delivered frame{};
      words >> frame.timestamp >> frame.file_name;
      run.frames.push_back(frame);
    } else if (kind == "log") {
      run.logs.push_back(line);
    } else if (kind == "done") {
      run.done = line;
      break;
    }
    if (stop && stop(run)) break;
  }
  return run;
}

TEST(StreamRecordingHost, KilledHostLeavesReadableSegment) {
  LiveSource source;
  TempDir dir;
  int fd = -1;
  const pid_t host = spawn_program({std::string(TEST_PROGRAM_DIR) + "/stream_record_host",
                                    source.server.url("tcp"), dir.path() + "/crash_", "0", "1000"},
                                   &fd);
  ASSERT_GT(host, 0);
  const HostRun run = read_host(fd, [](const HostRun &r) { return r.frames.size() >= 40; });
  kill(host, SIGKILL);
  int status = 0;
  waitpid(host, &status, 0);
  close(fd);
  ASSERT_GE(run.frames.size(), 40u);
  const std::vector<std::string> files = dir.files_with_suffix(".mp4");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], run.frames[0].file_name);
  // Fragments start at key frames, every 15 frames; the file reads up to the
  // last fragment that was complete when the host died.
  const std::vector<double> times = probe_frame_times(files[0]);
  ASSERT_GE(times.size(), 15u);
  EXPECT_EQ(times.size() % 15, 0u);
  EXPECT_LE(times.size(), run.frames.size());
  std::vector<int64_t> readable;
  for (size_t i = 0; i < times.size(); ++i) readable.push_back(run.frames[i].timestamp);
  expect_segment_matches(files[0], readable);
  // Our own clip reader takes it too.
  const std::string clip = dir.file("clip.mp4");
  EXPECT_EQ(create_sub_clip(files[0].c_str(), clip.c_str(), 0, 60000, capture_log), 0);
  EXPECT_GT(probe_frame_times(clip).size(), 0u);
}

TEST(StreamRecordingHost, FullDiskPausesRecordingButEveryFrameIsDelivered) {
  LiveSource source;
  TempDir dir;
  int fd = -1;
  const long limit = 24000;
  const pid_t host =
      spawn_program({std::string(TEST_PROGRAM_DIR) + "/stream_record_host",
                     source.server.url("tcp"), dir.path() + "/full_", std::to_string(limit), "45"},
                    &fd);
  ASSERT_GT(host, 0);
  const HostRun run = read_host(fd, nullptr);
  int status = 0;
  waitpid(host, &status, 0);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status)) << "host crashed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int consumed = 0, delivered = 0;
  ASSERT_EQ(sscanf(run.done.c_str(), "done %d %d", &consumed, &delivered), 2) << run.done;
  EXPECT_EQ(consumed, 45);
  EXPECT_EQ(delivered, consumed);  // recording gave way, delivery did not
  // The segment that filled the disk was closed, and the failure was
  // reported once, with the system's reason; no other segment was tried
  // within the 900 s up to its boundary.
  int closing = 0, reasons = 0;
  for (const std::string &line : run.logs) {
    closing += line.find("Could not write the frame, closing the file") != std::string::npos;
    reasons += line.find("could not be written: File too large") != std::string::npos;
  }
  EXPECT_EQ(closing, 1);
  EXPECT_EQ(reasons, 1);
  ASSERT_EQ(dir.files_with_suffix(".mp4").size(), 1u);
  for (const std::string &file : dir.files_with_suffix(".mp4"))
    EXPECT_LE(read_file(file).size(), static_cast<size_t>(limit));
  int recorded = 0, unrecorded = 0;
  for (const Delivered &frame : run.frames) (frame.file_name == "-" ? unrecorded : recorded)++;
  EXPECT_GT(recorded, 0);
  EXPECT_GT(unrecorded, 0);
}

}  // namespace
