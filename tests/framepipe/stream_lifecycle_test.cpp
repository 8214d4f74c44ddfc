// Streams on files: opening, sizes, delivery up to the end of the file and
// end-of-stream records, failures, null handles, calls after the end, and
// many open/poll/free cycles for the leak checkers.
#include <errno.h>
#include <gtest/gtest.h>

#include <math.h>

#include <set>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "stream_internal.h"
#include "stream_support.h"

namespace {

using namespace stream_test;
using namespace std::chrono_literals;

// A millisecond time that is a whole number of 1/30-second ticks, rounded.
bool on_thirtieth_grid(int64_t ms) {
  const int64_t ticks = llround(static_cast<double>(ms) * 30.0 / 1000.0);
  return av_rescale_q(ticks, kOutputTimeBase, AVRational{1, 1000}) == ms;
}

// Opens `source` and waits until its read thread has ended by itself.
StreamData *open_and_drain_source(const std::string &source, int32_t width, int32_t height) {
  StreamData *stream = open_stream(source.c_str(), width, height, "", 0, capture_log);
  if (stream) wait_for([&] { return load_flag(&stream->thread_running) == 0; }, 20s);
  return stream;
}

TEST(StreamLifecycle, FileDeliversWhatTheRingHoldsThenEndOfStream) {
  const std::string clip = small_clip();
  ASSERT_FALSE(clip.empty());
  clear_log();
  StepClock clock(1600000000000, 40000);  // the source seems to run at 25 fps
  StreamData *stream = open_and_drain_source(clip, 320, 240);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(load_flag(&stream->thread_running), 0);
  EXPECT_EQ(stream->running, 0);
  EXPECT_TRUE(was_logged("Error reading from stream: ", 40));  // the end of the file
  EXPECT_EQ(stream->ring_count, 16);
  EXPECT_GT(stream->source_fps, 20.0f);

  int delivered = 0;
  int64_t last_timestamp = 0;
  std::set<std::vector<uint8_t>> distinct_pictures;
  for (;;) {
    FrameData *frame = get_new_frame(stream, 0);
    ASSERT_NE(frame, nullptr);
    if (!frame->picture) {
      free_frame_data(&frame);
      break;
    }
    ++delivered;
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    EXPECT_EQ(frame->running, 0);
    EXPECT_EQ(frame->file_name, nullptr);
    EXPECT_GT(frame->timestamp, last_timestamp);
    EXPECT_TRUE(on_thirtieth_grid(frame->timestamp)) << frame->timestamp;
    last_timestamp = frame->timestamp;
    distinct_pictures.insert(std::vector<uint8_t>(frame->picture, frame->picture + 320 * 240 * 3));
    free_frame_data(&frame);
    ASSERT_EQ(frame, nullptr);
  }
  EXPECT_EQ(delivered, 16);
  EXPECT_EQ(distinct_pictures.size(), 16u);  // the test pattern moves
  // Once empty, every call makes a new end-of-stream record.
  FrameData *first = get_new_frame(stream, 0);
  FrameData *second = get_new_frame(stream, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->picture, nullptr);
  EXPECT_EQ(first->running, 0);
  EXPECT_EQ(first->timestamp, 0);
  free_frame_data(&first);
  free_frame_data(&second);
  free_stream_data(&stream);
  EXPECT_EQ(stream, nullptr);
}

TEST(StreamLifecycle, PicturesArePackedRgbTopRowFirst) {
  // Red over blue, scaled from 640x480 to the 320x240 processing size.
  const std::string clip = fixture_clip(
      "red_over_blue.mp4",
      "-f lavfi -i color=c=red:size=640x240:rate=25 -f lavfi -i color=c=blue:size=640x240:rate=25 "
      "-filter_complex [0][1]vstack -t 1 -c:v mpeg4 -q:v 2 -f mp4");
  ASSERT_FALSE(clip.empty());
  StepClock clock(1600000000000, 40000);
  StreamData *stream = open_and_drain_source(clip, 640, 480);
  ASSERT_NE(stream, nullptr);
  const int frames = poll_frames(stream, 1, 5s, [](const FrameData &frame) {
    ASSERT_EQ(frame.width, 320);
    ASSERT_EQ(frame.height, 240);
    auto expect_colour = [&](int y, int red, int blue) {
      for (int x = 0; x < 320; x += 7) {
        const uint8_t *pixel = frame.picture + (y * 320 + x) * 3;
        EXPECT_NEAR(pixel[0], red, 16) << x << "," << y;
        EXPECT_NEAR(pixel[1], 0, 16) << x << "," << y;
        EXPECT_NEAR(pixel[2], blue, 16) << x << "," << y;
      }
    };
    expect_colour(10, 255, 0);
    expect_colour(110, 255, 0);
    expect_colour(130, 0, 255);
    expect_colour(239, 0, 255);
  });
  EXPECT_EQ(frames, 1);
  free_stream_data(&stream);
}

struct SizeCase {
  int32_t width, height;
  int32_t output[2], proc[2], mmap[2];
};

TEST(StreamLifecycle, SizesAreFittedToTheSource) {
  const std::string clip = clip_1280x720();
  ASSERT_FALSE(clip.empty());
  const SizeCase cases[] = {
      {640, 480, {640, 360}, {320, 180}, {640, 360}},
      {320, 240, {320, 180}, {320, 180}, {320, 180}},  // mmap follows the processing size
  };
  for (const SizeCase &c : cases) {
    StreamData *stream = open_stream(clip.c_str(), c.width, c.height, "", 0, capture_log);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->output_width, c.output[0]);
    EXPECT_EQ(stream->output_height, c.output[1]);
    EXPECT_EQ(get_proc_width(stream), c.proc[0]);
    EXPECT_EQ(get_proc_height(stream), c.proc[1]);
    EXPECT_EQ(stream->mmap_width, c.mmap[0]);
    EXPECT_EQ(stream->mmap_height, c.mmap[1]);
    EXPECT_EQ(stream->pace_ms, 100);
    EXPECT_EQ(stream->request_interval_x24, 2400);
    EXPECT_EQ(stream->last_written_pts, -1);
    EXPECT_EQ(stream->segment_name, nullptr);
    EXPECT_EQ(stream->local_camera, 0);
    EXPECT_EQ(stream->camera_index, -1);
    free_stream_data(&stream);
  }
}

TEST(StreamLifecycle, FailuresToOpenReleaseEverything) {
  struct FailCase {
    std::string source;
    int32_t width, height;
    std::string message;
  } cases[] = {
      {"/nonexistent/clip.mp4", 320, 240, "Couldn't open /nonexistent/clip.mp4"},
      // Only the lower-case prefix names a local camera.
      {"Device:0:Cam", 320, 240, "Couldn't open Device:0:Cam"},
      {"device:0:No such camera here", 320, 240, "Failed to find device: "},
      {small_clip(), 0, 240, "Unsupported stream request"},
      {small_clip(), 320, -1, "Unsupported stream request"},
      // A refused request shows its source masked like every other message.
      {"rtsp://admin:S3cretPw@192.168.1.20:554/live?token=T0ken", 0, 240,
       "Unsupported stream request: source "
       "rtsp://xxxxxxxxxxxxxx@xxx.xxx.x.xx:xxx/live?token=xxxxx, size 0x240"},
  };
  for (const FailCase &c : cases) {
    clear_log();
    EXPECT_EQ(open_stream(c.source.c_str(), c.width, c.height, "", 1, capture_log), nullptr);
    EXPECT_TRUE(was_logged(c.message, 40)) << c.source;
  }
  EXPECT_EQ(open_stream(nullptr, 320, 240, "", 0, capture_log), nullptr);
}

TEST(StreamLifecycle, SizeChangeEndsTheThread) {
  const std::string clip = size_change_clip();
  ASSERT_FALSE(clip.empty());
  clear_log();
  StepClock clock(1600000000000, 40000);
  StreamData *stream = open_and_drain_source(clip, 320, 240);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(load_flag(&stream->thread_running), 0);
  EXPECT_TRUE(was_logged("Stream format changed; exiting", 30));
  EXPECT_FALSE(was_logged("Error reading from stream"));
  // Frames of the first size were held; they are still delivered.
  int frames = poll_frames(stream, 100, 5s, [](const FrameData &frame) {
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.running, 0);
  });
  EXPECT_GT(frames, 0);
  free_stream_data(&stream);
}

TEST(StreamLifecycle, NullHandlesAreAccepted) {
  free_stream_data(nullptr);
  StreamData *none = nullptr;
  free_stream_data(&none);
  EXPECT_EQ(quit_read_thread(nullptr), ESRCH);
  EXPECT_EQ(get_new_frame(nullptr, 1), nullptr);
  free_frame_data(nullptr);
  FrameData *no_frame = nullptr;
  free_frame_data(&no_frame);
  float request = -1, source = -1;
  get_fps_info(nullptr, &request, &source);
  EXPECT_EQ(request, 0.0f);
  EXPECT_EQ(source, 0.0f);
  get_fps_info(nullptr, nullptr, nullptr);
  EXPECT_EQ(get_proc_width(nullptr), 0);
  EXPECT_EQ(get_proc_height(nullptr), 0);
  flush_output(nullptr);
  EXPECT_EQ(open_mmap(nullptr, "/tmp/never-created"), 0);
  close_mmap(nullptr);
  enable_large_frames(nullptr, 1);
}

TEST(StreamLifecycle, CallsInAnyOrderAfterTheEnd) {
  TempDir dir;
  StepClock clock(1600000000000, 40000);
  StreamData *stream = open_and_drain_source(small_clip(), 320, 240);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(quit_read_thread(stream), 0);      // joins the ended thread
  EXPECT_EQ(quit_read_thread(stream), ESRCH);  // nothing left to join
  flush_output(stream);
  enable_large_frames(stream, 1);
  EXPECT_EQ(open_mmap(stream, dir.file("frames").c_str()), 1);
  float request = -1, source = -1;
  get_fps_info(stream, &request, nullptr);
  get_fps_info(stream, nullptr, &source);
  EXPECT_GT(source, 0.0f);
  EXPECT_EQ(poll_frames(stream, 100, 5s), 16);
  close_mmap(stream);
  close_mmap(stream);
  FrameData *end = get_new_frame(stream, 1);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->picture, nullptr);
  free_frame_data(&end);
  free_stream_data(&stream);
}

// 200 open/poll/free cycles; the sanitizer build's LeakSanitizer (and
// valgrind) report anything left behind.
TEST(StreamLifecycle, ManyOpenPollFreeCycles) {
  const std::string clip = fixture_clip(
      "tiny_160x120.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25 -t 0.6 -c:v mpeg4 -f mp4");
  ASSERT_FALSE(clip.empty());
  StepClock clock(1600000000000, 40000);
  int delivered = 0;
  TempDir dir;
  for (int cycle = 0; cycle < 200; ++cycle) {
    const int32_t record = cycle % 4 == 0;  // some cycles record as well
    StreamData *stream =
        open_stream(clip.c_str(), 160, 120, (dir.path() + "/seg_").c_str(), record, capture_log);
    ASSERT_NE(stream, nullptr);
    if (cycle % 2) {
      delivered += poll_frames(stream, 3, 5s);
    } else {
      FrameData *frame = get_new_frame(stream, 0);  // often before any frame came
      free_frame_data(&frame);
    }
    free_stream_data(&stream);
  }
  EXPECT_GT(delivered, 0);
}

}  // namespace
