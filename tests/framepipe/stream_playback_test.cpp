// Streams on files play them in real time: pictures are spread over the
// file's own duration and delivered at the pace rate, the recording follows
// the file's times, and every kind of stop ends a thread that is waiting for
// a picture's time.
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>

#include <future>

#include "stream_internal.h"
#include "stream_support.h"

namespace {

using namespace stream_test;
using namespace std::chrono_literals;

struct Delivered {
  int64_t timestamp;
  int number;
  std::string segment;
};

// Polls like a host at 10 calls per second until the end-of-stream record.
std::vector<Delivered> watch_to_the_end(StreamData *stream, std::chrono::seconds limit) {
  std::vector<Delivered> delivered;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto next_call = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    FrameData *frame = get_new_frame(stream, 0);
    if (frame != nullptr && frame->picture == nullptr) {
      free_frame_data(&frame);
      break;
    }
    if (frame != nullptr) {
      delivered.push_back({frame->timestamp,
                           picture_number(frame->picture, frame->width, frame->height),
                           frame->file_name ? frame->file_name : ""});
      free_frame_data(&frame);
    }
    next_call += 100ms;
    std::this_thread::sleep_until(next_call);
  }
  return delivered;
}

TEST(StreamPlayback, FilePlaysInRealTimeAndItsRecordingFollowsTheFile) {
  const std::string clip = numbered_clip();
  ASSERT_FALSE(clip.empty());
  TempDir dir;
  clear_log();
  StreamData *stream =
      open_stream(clip.c_str(), 160, 120, (dir.path() + "/file_").c_str(), 1, capture_log);
  ASSERT_NE(stream, nullptr);
  const std::vector<Delivered> delivered = watch_to_the_end(stream, 30s);
  EXPECT_EQ(load_flag(&stream->thread_running), 0);
  free_stream_data(&stream);                                   // closes the segment
  EXPECT_TRUE(was_logged("Error reading from stream: ", 40));  // the end of the file

  // Read flat out, the file would end before the warm-up lets a picture
  // through. Played, it gives about one picture per 110 ms of its 3 s, from
  // the second picture (the first always goes to the warm-up) to the last.
  ASSERT_GE(delivered.size(), 20u);
  EXPECT_LE(delivered.size(), 29u);
  EXPECT_LE(delivered.front().number, 2);
  EXPECT_GE(delivered.back().number, 28);
  EXPECT_NEAR(static_cast<double>(delivered.back().timestamp - delivered.front().timestamp),
              100.0 * (delivered.back().number - delivered.front().number), 100.0);
  for (size_t i = 1; i < delivered.size(); ++i) {
    EXPECT_GT(delivered[i].number, delivered[i - 1].number);
    // Each picture is delivered with the time it has in the file, after the
    // first one's: within a frame interval (wake-up delay and the 1/30 s grid).
    const int64_t file_ms = 100 * (delivered[i].number - delivered.front().number);
    EXPECT_NEAR(static_cast<double>(delivered[i].timestamp - delivered.front().timestamp),
                static_cast<double>(file_ms), 90.0)
        << "picture " << delivered[i].number;
  }

  // The one segment holds every delivered picture at its delivered time.
  const std::vector<std::string> segments = dir.files_with_suffix(".mp4");
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(delivered.front().segment, segments[0]);
  const std::vector<double> times = probe_frame_times(segments[0]);
  ASSERT_EQ(times.size(), delivered.size());
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_NEAR(times[i] - times[0],
                static_cast<double>(delivered[i].timestamp - delivered[0].timestamp) / 1000.0,
                0.034)
        << i;
  }
}

// A file with one picture every 5 s: after the first picture the read
// thread waits 5 s for the second.
std::string slow_clip() {
  return fixture_clip("slow_0.2fps.mp4",
                      "-f lavfi -i testsrc2=size=160x120:rate=1/5 -t 20 -c:v mpeg4 -f mp4");
}

enum class Stop { kQuit, kSignal, kFree };

class StreamPlaybackStop : public ::testing::TestWithParam<Stop> {};

TEST_P(StreamPlaybackStop, EndsAThreadWaitingForAPicturesTime) {
  const std::string clip = slow_clip();
  ASSERT_FALSE(clip.empty());
  clear_log();
  StreamData *stream = open_stream(clip.c_str(), 160, 120, "", 0, capture_log);
  ASSERT_NE(stream, nullptr);
  // The first picture has gone to the warm-up: the thread now waits.
  ASSERT_TRUE(wait_for([&] { return stream->last_source_ms != 0; }, 10s));
  auto stopped = std::async(std::launch::async, [&] {
    switch (GetParam()) {
      case Stop::kQuit:
        EXPECT_EQ(quit_read_thread(stream), 0);
        break;
      case Stop::kSignal:
        pthread_kill(stream->read_thread, SIGUSR1);
        break;
      case Stop::kFree:
        free_stream_data(&stream);
        break;
    }
  });
  // Within the one-second grace period a stop gives a thread before it is
  // signalled, and far from the 5 s the picture would still wait.
  ASSERT_EQ(stopped.wait_for(3s), std::future_status::ready);
  stopped.get();
  if (stream != nullptr) {
    EXPECT_TRUE(wait_for([&] { return load_flag(&stream->thread_running) == 0; }, 1s));
    EXPECT_EQ(stream->ring_count, 0);
    free_stream_data(&stream);
  }
  EXPECT_FALSE(was_logged("Error reading from stream: "));  // a stop is not the source's error
}

INSTANTIATE_TEST_SUITE_P(Stops, StreamPlaybackStop,
                         ::testing::Values(Stop::kQuit, Stop::kSignal, Stop::kFree),
                         [](const auto &info) {
                           return info.param == Stop::kQuit     ? std::string("Quit")
                                  : info.param == Stop::kSignal ? std::string("Signal")
                                                                : std::string("Free");
                         });

TEST(StreamPlayback, QuitEndsTheWaitWithinTheGracePeriod) {
  const std::string clip = slow_clip();
  ASSERT_FALSE(clip.empty());
  StreamData *stream = open_stream(clip.c_str(), 160, 120, "", 0, capture_log);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(wait_for([&] { return stream->last_source_ms != 0; }, 10s));
  // What quit_read_thread does first: clear `running`, then give the thread
  // its grace period to end by itself.
  store_flag(&stream->running, 0);
  EXPECT_TRUE(wait_for([&] { return load_flag(&stream->thread_running) == 0; }, 1s));
  free_stream_data(&stream);
}

}  // namespace
