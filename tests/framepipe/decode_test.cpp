// The one decoding loop and the pictures' presentation times: every picture
// of a file with delayed (B) pictures comes out in order, the drain at the
// end gives the held ones, a sink can stop and resume, and pictures without
// timestamps get defined times that never overflow.
#include <gtest/gtest.h>

#include <vector>

#include "internal.h"
#include "stream_support.h"

namespace {

using namespace stream_test;

// 2 s at 25 per second with two B pictures between references.
std::string b_frame_clip() {
  return fixture_clip(
      "bframes_160x120.mp4",
      "-f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -c:v mpeg4 -bf 2 -g 12 -f mp4");
}

struct Collected {
  PictureClock clock;
  std::vector<int64_t> times;
  size_t stop_after = SIZE_MAX;  // the sink stops once it holds this many
};

int collect(void *context, AVFrame *picture) {
  auto *collected = static_cast<Collected *>(context);
  collected->times.push_back(picture_time(&collected->clock, picture));
  return collected->times.size() == collected->stop_after ? 7 : 0;
}

// Feeds every packet of the video stream, then drains; a sink that stopped
// (7) is resumed by the next call.
std::vector<int64_t> decode_file(InputData *input, Collected *collected) {
  start_picture_clock(&collected->clock, input);
  AVPacket *packet = av_packet_alloc();
  int stops = 0;
  while (av_read_frame(input->format_context, packet) >= 0) {
    if (packet->stream_index == input->stream_index) {
      const int result = decode_pictures(input, packet, collect, collected);
      EXPECT_TRUE(result == 0 || result == 7) << result;
      stops += result == 7;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  for (int result = 7; result == 7; ++stops)
    result = decode_pictures(input, nullptr, collect, collected);
  EXPECT_EQ(decode_pictures(input, nullptr, collect, collected), 0);  // drained stays drained
  return collected->times;
}

TEST(Decode, EveryPictureComesOutInPresentationOrder) {
  const std::string clip = b_frame_clip();
  ASSERT_FALSE(clip.empty());
  for (size_t stop_after : {SIZE_MAX, size_t{49}}) {  // 49: stop inside the drain
    InputData *input = alloc_input_data(clip.c_str(), nullptr, 0, capture_log);
    ASSERT_NE(input, nullptr);
    Collected collected;
    collected.stop_after = stop_after;
    const std::vector<int64_t> times = decode_file(input, &collected);
    ASSERT_EQ(times.size(), 50u) << stop_after;
    const AVRational time_base = input->format_context->streams[input->stream_index]->time_base;
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_EQ(av_rescale_q(times[i] - collected.clock.origin, time_base, AVRational{1, 1000}),
                static_cast<int64_t>(i) * 40)
          << i;
    }
    free_input_data(&input);
  }
}

TEST(Decode, OnePicturePerCallAdapterCopiesIntoTheInputsFrame) {
  const std::string clip = small_clip();
  ASSERT_FALSE(clip.empty());
  InputData *input = alloc_input_data(clip.c_str(), nullptr, 0, capture_log);
  ASSERT_NE(input, nullptr);
  AVPacket *packet = av_packet_alloc();
  int pictures = 0;
  while (av_read_frame(input->format_context, packet) >= 0) {
    if (packet->stream_index == input->stream_index && decode_video_packet(input, packet) == 1) {
      EXPECT_EQ(input->frame->data[0], input->buffer);
      EXPECT_EQ(input->frame->pts, pictures * 512);  // 25 per second in mp4's 1/12800
      ++pictures;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  EXPECT_EQ(pictures, 50);
  EXPECT_EQ(decode_video_packet(input, nullptr), 0);
  EXPECT_EQ(decode_video_packet(nullptr, nullptr), AVERROR(EINVAL));
  free_input_data(&input);
}

struct TimeCase {
  const char *name;
  int64_t best_effort, pts;  // of the picture
  int64_t last;              // the clock's previous picture
  int64_t expected;
};

TEST(PictureClock, MissingTimestampsCountOnWithoutOverflow) {
  constexpr int64_t kNone = AV_NOPTS_VALUE;
  const TimeCase cases[] = {
      {"best effort first", 900, 1000, 0, 900},
      {"pts when no best effort", kNone, 1000, 0, 1000},
      {"first picture without any: the start", kNone, kNone, kNone, 50},
      {"counts on by one interval", kNone, kNone, 4000, 4000 + 512},
      {"saturates at the top", kNone, kNone, INT64_MAX - 100, INT64_MAX},
  };
  for (const TimeCase &c : cases) {
    PictureClock clock{AVRational{1, 12800}, 512, 50, c.last};
    AVFrame *picture = av_frame_alloc();
    ASSERT_NE(picture, nullptr);
    picture->best_effort_timestamp = c.best_effort;
    picture->pts = c.pts;
    EXPECT_EQ(picture_time(&clock, picture), c.expected) << c.name;
    EXPECT_EQ(clock.last, c.expected) << c.name;
    av_frame_free(&picture);
  }
  // Microseconds after the start, saturating instead of wrapping.
  const PictureClock clock{AVRational{1, 12800}, 512, 50, AV_NOPTS_VALUE};
  EXPECT_EQ(picture_time_us(&clock, 50 + 12800), 1000000);
  EXPECT_EQ(picture_time_us(&clock, INT64_MAX), INT64_MAX);  // 7.2e20 us does not fit
  EXPECT_EQ(picture_time_us(&clock, INT64_MIN), INT64_MIN);
  const PictureClock seconds{AVRational{1, 1}, 1, INT64_MIN + 5, AV_NOPTS_VALUE};
  EXPECT_EQ(picture_time_us(&seconds, INT64_MAX), INT64_MAX);
}

}  // namespace
