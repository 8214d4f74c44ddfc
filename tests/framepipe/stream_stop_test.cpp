// Stopping read threads that are blocked on sources that never send: the
// stop must end the thread within the grace period, leave nothing locked,
// and leave the ring deliverable.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "stream_internal.h"
#include "stream_support.h"

namespace {

using namespace stream_test;
using namespace std::chrono_literals;

const char kHttpHeader[] = "HTTP/1.0 200 OK\r\nContent-Type: video/mp2t\r\n\r\n";

// A stream whose source sent a valid start and then stalled; returns once
// the ring is full and the read thread sits blocked in a read.
StreamData *open_stalled_stream(const StallingServer &server, const std::string &scheme) {
  StreamData *stream = open_stream(server.url(scheme).c_str(), 160, 120, "", 0, capture_log);
  if (!stream) return nullptr;
  wait_for([&] { return stream->ring_count == FRAMEPIPE_RING_SLOTS; }, 10s);
  // Blocked: the clock (read once per decoded picture) stops moving.
  int64_t reads = -1;
  wait_for(
      [&] {
        const int64_t now = StepClock::reads();
        const bool still = now == reads;
        reads = now;
        std::this_thread::sleep_for(150ms);
        return still && StepClock::reads() == now;
      },
      10s);
  return stream;
}

template <typename Call>
bool finishes_within(Call call, std::chrono::seconds limit) {
  auto done = std::async(std::launch::async, call);
  return done.wait_for(limit) == std::future_status::ready;
}

void expect_ring_unlocked(StreamData *stream) {
  ASSERT_EQ(pthread_mutex_trylock(&stream->ring_mutex), 0);
  pthread_mutex_unlock(&stream->ring_mutex);
}

void expect_held_frames_then_end(StreamData *stream) {
  int frames = 0;
  for (int call = 0; call < 40; ++call) {
    FrameData *frame = get_new_frame(stream, 0);
    ASSERT_NE(frame, nullptr);
    const bool end = frame->picture == nullptr;
    EXPECT_EQ(frame->running, 0);
    free_frame_data(&frame);
    if (end) break;
    ++frames;
  }
  EXPECT_EQ(frames, FRAMEPIPE_RING_SLOTS);
  FrameData *again = get_new_frame(stream, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->picture, nullptr);
  free_frame_data(&again);
}

class StreamStop : public ::testing::TestWithParam<const char *> {
 protected:
  StreamStop()
      : clock_(1600000000000, 40000),
        server_(std::string(GetParam() == std::string("http") ? kHttpHeader : "") +
                read_file(mpegts_clip())) {
    clear_log();
  }
  StepClock clock_;
  StallingServer server_;
};

TEST_P(StreamStop, QuitEndsABlockedThreadAndTheRingStaysDeliverable) {
  StreamData *stream = open_stalled_stream(server_, GetParam());
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(load_flag(&stream->thread_running), 1);
  int32_t result = -1;
  ASSERT_TRUE(finishes_within([&] { result = quit_read_thread(stream); }, 5s));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(stream->thread_running, 0);
  EXPECT_EQ(stream->running, 0);
  expect_ring_unlocked(stream);
  // A stop request is not a source error.
  EXPECT_FALSE(was_logged("Error reading from stream"));
  expect_held_frames_then_end(stream);
  ASSERT_TRUE(finishes_within([&] { free_stream_data(&stream); }, 5s));
  EXPECT_EQ(stream, nullptr);
}

TEST_P(StreamStop, FreeOnABlockedStreamReturns) {
  StreamData *stream = open_stalled_stream(server_, GetParam());
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(load_flag(&stream->thread_running), 1);
  ASSERT_TRUE(finishes_within([&] { free_stream_data(&stream); }, 5s));
  EXPECT_EQ(stream, nullptr);
}

TEST_P(StreamStop, SignalEndsTheThreadAtASafePoint) {
  StreamData *stream = open_stalled_stream(server_, GetParam());
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(load_flag(&stream->thread_running), 1);
  // SIGUSR1 on a thread that is not a read thread changes nothing.
  raise(SIGUSR1);
  EXPECT_EQ(load_flag(&stream->running), 1);
  ASSERT_EQ(pthread_kill(stream->read_thread, SIGUSR1), 0);
  ASSERT_TRUE(wait_for([&] { return load_flag(&stream->thread_running) == 0; }, 5s));
  expect_ring_unlocked(stream);
  expect_held_frames_then_end(stream);
  EXPECT_EQ(quit_read_thread(stream), 0);
  free_stream_data(&stream);
}

INSTANTIATE_TEST_SUITE_P(Sources, StreamStop, ::testing::Values("tcp", "http"));

// Sources that accept and never send a usable start: the open gives up at
// its own deadline (both are tried side by side to keep the test short).
TEST(StreamStopOpen, SilentSourcesFailToOpen) {
  StallingServer silent("");
  StallingServer header_only(kHttpHeader);
  clear_log();
  auto open_url = [](std::string url) {
    return std::async(std::launch::async,
                      [url] { return open_stream(url.c_str(), 320, 240, "", 0, capture_log); });
  };
  auto first = open_url(silent.url("tcp"));
  auto second = open_url(header_only.url("http"));
  ASSERT_EQ(first.wait_for(40s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(40s), std::future_status::ready);
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.get(), nullptr);
  EXPECT_TRUE(was_logged("Couldn't", 40));
  EXPECT_GE(silent.connections(), 1);
  EXPECT_GE(header_only.connections(), 1);
}

}  // namespace
