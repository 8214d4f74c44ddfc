// Pacing, request rate, source rate, warm-up, admission, the smallest-gap
// drop, size fitting and frame times, as pure functions on a bare stream
// record with the engine's clock replaced.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "stream_internal.h"
#include "stream_support.h"

namespace {

using stream_test::ManualClock;

struct BareStream {
  BareStream() {
    stream.request_interval_x24 = 2400;
    stream.pace_ms = 100;
    stream.last_written_pts = -1;
    pthread_mutex_init(&stream.ring_mutex, nullptr);
    for (int i = 0; i < FRAMEPIPE_RING_SLOTS; ++i) stream.ring[i].picture = fake_holder(i);
  }
  ~BareStream() { pthread_mutex_destroy(&stream.ring_mutex); }
  // Holders are only moved around here, never dereferenced.
  static AVFrame *fake_holder(int i) {
    return reinterpret_cast<AVFrame *>(uintptr_t{0x1000} + i * 16);
  }
  void hold(int head, const std::vector<int64_t> &times) {
    stream.ring_head = head;
    stream.ring_count = static_cast<int32_t>(times.size());
    for (size_t i = 0; i < times.size(); ++i)
      stream.ring[(head + i) % FRAMEPIPE_RING_SLOTS].time_ms = times[i];
  }
  RingSlot &at(int position) {
    return stream.ring[(stream.ring_head + position) % FRAMEPIPE_RING_SLOTS];
  }
  std::vector<int64_t> held_times() {
    std::vector<int64_t> times;
    for (int i = 0; i < stream.ring_count; ++i) times.push_back(at(i).time_ms);
    return times;
  }
  StreamData stream{};
};

struct FitCase {
  int32_t source_width, source_height, box_width, box_height, width, height;
};

TEST(StreamFitSize, FitsTheSourceAspectIntoTheBox) {
  const FitCase cases[] = {
      {704, 576, 640, 480, 584, 480},  // narrower: width to a multiple of 4, down
      {704, 576, 320, 240, 292, 240},
      {1280, 720, 640, 480, 640, 360},  // wider: height rounded, no adjustment
      {1280, 720, 320, 240, 320, 180},
      {720, 480, 640, 480, 640, 427},  // an odd height stays odd
      {720, 480, 320, 240, 320, 213},
      {160, 120, 320, 240, 320, 240},  // same shape: the box itself, also upwards
      {640, 480, 640, 480, 640, 480},
  };
  for (const FitCase &c : cases) {
    int32_t width = 0, height = 0;
    fit_size(c.source_width, c.source_height, c.box_width, c.box_height, &width, &height);
    EXPECT_EQ(width, c.width) << c.source_width << "x" << c.source_height << " in " << c.box_width;
    EXPECT_EQ(height, c.height) << c.source_width << "x" << c.source_height << " in "
                                << c.box_width;
  }
}

struct RequestCase {
  int64_t interval_ms;
  int calls;
  int32_t interval_x24;
  float request_fps;
  int32_t pace_ms;
};

TEST(StreamRequestRate, FollowsTheHostsCallInterval) {
  const RequestCase cases[] = {
      {100, 50, 2400, 10.0f, 110},
      {500, 200, 11989, 2.0018f, 550},
      {40, 200, 972, 24.6914f, 100},       // 45 held to the minimum
      {2000, 250, 47989, 0.50011f, 1000},  // 2200 held to the maximum
  };
  for (const RequestCase &c : cases) {
    BareStream bare;
    ManualClock clock(1600000000000);
    for (int i = 0; i < c.calls; ++i) {
      update_request_rate(&bare.stream);
      clock.advance_ms(c.interval_ms);
    }
    EXPECT_EQ(bare.stream.request_interval_x24, c.interval_x24) << c.interval_ms;
    EXPECT_NEAR(bare.stream.request_fps, c.request_fps, 0.001) << c.interval_ms;
    EXPECT_EQ(bare.stream.pace_ms, c.pace_ms) << c.interval_ms;
  }
}

TEST(StreamRequestRate, FirstCallOnlyNotesTheTime) {
  BareStream bare;
  ManualClock clock(1600000000123);
  update_request_rate(&bare.stream);
  EXPECT_EQ(bare.stream.request_interval_x24, 2400);
  EXPECT_EQ(bare.stream.request_fps, 0.0f);
  EXPECT_EQ(bare.stream.pace_ms, 100);
  EXPECT_EQ(bare.stream.last_request_ms, 1600000000123);
}

TEST(StreamPacing, SourceAt25FpsIsAdmittedOnThe100MsGrid) {
  BareStream bare;
  const int64_t start = 1600000000000;
  std::vector<int64_t> admitted;
  for (int frame = 0; frame < 250; ++frame) {  // 10 s of source
    const int64_t now = start + frame * 40;
    if (!admission_due(&bare.stream, now)) continue;
    advance_pace(&bare.stream, now);
    admitted.push_back(now);
  }
  ASSERT_EQ(admitted.size(), 100u);
  EXPECT_EQ(admitted[0], start);
  for (size_t i = 1; i < admitted.size(); ++i) {
    const int64_t gap = admitted[i] - admitted[i - 1];
    EXPECT_TRUE(gap == 80 || gap == 120) << gap;  // every second or third picture
    // Admission times stay on the grid: each is the first frame at or after
    // start + i x 100.
    EXPECT_GE(admitted[i], start + static_cast<int64_t>(i) * 100);
    EXPECT_LT(admitted[i], start + static_cast<int64_t>(i) * 100 + 40);
  }
}

TEST(StreamPacing, PauseLongerThanThreePacesRestartsTheSchedule) {
  BareStream bare;
  advance_pace(&bare.stream, 10000);
  EXPECT_EQ(bare.stream.next_accept_ms, 10100);
  advance_pace(&bare.stream, 10350);  // 250 late: within 3 x 100, stays on the grid
  EXPECT_EQ(bare.stream.next_accept_ms, 10400);
  ASSERT_TRUE(admission_due(&bare.stream, 10701));
  advance_pace(&bare.stream, 10701);  // 301 late: restart from now
  EXPECT_EQ(bare.stream.next_accept_ms, 10801);
}

TEST(StreamRingDrop, EvenlySpacedFramesLoseTheNewest) {
  BareStream bare;
  std::vector<int64_t> times;
  for (int i = 0; i < 16; ++i) times.push_back(1000 + i * 100);
  bare.hold(5, times);  // wraps around the end of the slot array
  bare.stream.last_delivered_ms = 900;
  AVFrame *newest_holder = bare.at(15).picture;
  drop_ring_frame(&bare.stream, 2600);
  times.pop_back();
  EXPECT_EQ(bare.held_times(), times);
  EXPECT_EQ(bare.stream.ring_count, 15);
  EXPECT_EQ(bare.at(15).picture, newest_holder);
}

TEST(StreamRingDrop, FrameLeavingTheSmallestGapIsDropped) {
  BareStream bare;
  std::vector<int64_t> times{1100, 1150};
  for (int64_t t = 1200; t <= 2500; t += 100) times.push_back(t);
  ASSERT_EQ(times.size(), 16u);
  bare.hold(12, times);
  bare.stream.last_delivered_ms = 1000;
  std::vector<AVFrame *> holders;
  for (int i = 0; i < 16; ++i) holders.push_back(bare.at(i).picture);
  drop_ring_frame(&bare.stream, 2600);
  times.erase(times.begin() + 1);
  EXPECT_EQ(bare.held_times(), times);
  // Later frames moved one position with their holders; the dropped holder
  // waits at the newest position for the next picture.
  EXPECT_EQ(bare.at(0).picture, holders[0]);
  for (int i = 1; i < 15; ++i) EXPECT_EQ(bare.at(i).picture, holders[i + 1]);
  EXPECT_EQ(bare.at(15).picture, holders[1]);
}

TEST(StreamRingDrop, AdmittingIntoAFullRingKeepsSixteenFrames) {
  BareStream bare;
  int64_t now = 5000;
  AVFrame *spare = BareStream::fake_holder(99);
  std::vector<AVFrame *> seen;
  for (int i = 0; i < 20; ++i, now += 100) {
    const WallTime at{static_cast<int32_t>(now / 1000), static_cast<int32_t>(now % 1000) * 1000};
    admit_exchange(&bare.stream, at, &spare);
    seen.push_back(spare);
  }
  EXPECT_EQ(bare.stream.ring_count, 16);
  // No holder is lost or duplicated: 16 in the ring plus the spare.
  std::vector<AVFrame *> all{spare};
  for (int i = 0; i < 16; ++i) all.push_back(bare.at(i).picture);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(bare.at(15).time_ms, now - 100);
}

TEST(StreamSourceRate, MovingAverageOfTheFrameInterval) {
  BareStream bare;
  update_source_rate(&bare.stream, 1000);
  EXPECT_EQ(bare.stream.source_interval_x24, 0);
  EXPECT_EQ(bare.stream.last_source_ms, 1000);
  update_source_rate(&bare.stream, 1040);
  EXPECT_EQ(bare.stream.source_interval_x24, 960);
  EXPECT_FLOAT_EQ(bare.stream.source_fps, 25.0f);
  update_source_rate(&bare.stream, 1080);
  EXPECT_EQ(bare.stream.source_interval_x24, 960);  // (23 x 960 + 12) / 24 + 40
  update_source_rate(&bare.stream, 1180);           // one 100 ms gap
  EXPECT_EQ(bare.stream.source_interval_x24, 1020);
  EXPECT_NEAR(bare.stream.source_fps, 24000.0 / 1020, 1e-4);
}

TEST(StreamWarmUp, PicturesWithin10MsOfEachOtherAreSkipped) {
  BareStream bare;
  EXPECT_FALSE(pass_warm_up(&bare.stream, 2000));  // the first is always skipped
  EXPECT_FALSE(pass_warm_up(&bare.stream, 2005));
  EXPECT_FALSE(pass_warm_up(&bare.stream, 2015));  // exactly 10 ms: still skipped
  EXPECT_EQ(bare.stream.warmed_up, 0);
  EXPECT_TRUE(pass_warm_up(&bare.stream, 2026));
  EXPECT_EQ(bare.stream.warmed_up, 1);
  EXPECT_EQ(bare.stream.last_source_ms, 2015);  // the rate estimator starts from here
  EXPECT_TRUE(pass_warm_up(&bare.stream, 2027));
}

TEST(StreamFrameTime, PtsIsTruncatedToTheThirtiethGrid) {
  const AVRational ms{1, 1000};
  // Not recording: the grid starts at 0; 10 ms after a full second is that second.
  const int64_t pts = frame_pts(WallTime{1600000000, 10000}, 0, 0);
  EXPECT_EQ(pts, int64_t{1600000000} * 30);
  EXPECT_EQ(av_rescale_q(pts, kOutputTimeBase, ms), int64_t{1600000000} * 1000);
  // Recording: 50 ms after the segment start is tick 1, 33 ms.
  EXPECT_EQ(frame_pts(WallTime{100, 50000}, 100, 0), 1);
  EXPECT_EQ(av_rescale_q(1, kOutputTimeBase, ms), 33);
  EXPECT_EQ(frame_pts(WallTime{101, 0}, 100, 999000), 0);  // 1 ms across a second
  EXPECT_EQ(frame_pts(WallTime{101, 40000}, 100, 990000), 1);
  EXPECT_EQ(frame_pts(WallTime{1000, 0}, 100, 0), 27000);
}

TEST(StreamSegmentRule, ClosesAfter900SecondsOfAgeOrIdleness) {
  BareStream bare;
  bare.stream.segment_start_sec = 1000;
  bare.stream.segment_start_usec = 500000;
  bare.stream.last_written_sec = 1000;
  bare.stream.last_written_usec = 500000;
  EXPECT_FALSE(segment_expired(&bare.stream, WallTime{1900, 500000}));  // exactly 900 s
  EXPECT_TRUE(segment_expired(&bare.stream, WallTime{1900, 600000}));
  bare.stream.last_written_sec = 1800;  // young enough, recent writes
  EXPECT_FALSE(segment_expired(&bare.stream, WallTime{1900, 0}));
  bare.stream.segment_start_sec = 1500;  // idle for more than 900 s
  bare.stream.last_written_sec = 1500;
  bare.stream.last_written_usec = 0;
  EXPECT_TRUE(segment_expired(&bare.stream, WallTime{2400, 100000}));  // age 899.6, idle 900.1
}

}  // namespace
