// Conversion and frame encoding: the buffer watch, RGB timestamps, failed
// frames, conversions, and files read back with ffprobe.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal.h"
#include "media_support.h"

using media_test::LogCapture;
using media_test::TempDir;

namespace {

struct WatchCase {
  int32_t buffer_size;
  int32_t packet_size;
  bool warns;
  int32_t size_after;
};
constexpr WatchCase kWatchCases[] = {
    {200000, 159999, false, 200000},   {200000, 160000, true, 400000},
    {400000, 319999, false, 400000},   {400000, 320000, true, 600000},
    {300000, 239999, false, 300000},   {300000, 240000, true, 500000},
    {1125000, 899999, false, 1125000}, {1125000, 900000, true, 1325000},
};

TEST(EncodeBuffer, GrowsBy200000AtEightyPercentKeepingThePacket) {
  for (const WatchCase &c : kWatchCases) {
    LogCapture capture;
    OutputData output{};
    output.log_callback = LogCapture::callback;
    output.encode_buffer_size = c.buffer_size;
    output.encode_buffer = static_cast<uint8_t *>(av_malloc(c.buffer_size));
    for (int32_t i = 0; i < c.packet_size; ++i) output.encode_buffer[i] = uint8_t(i * 7 + 1);

    watch_encode_buffer(&output, c.packet_size);

    EXPECT_EQ(output.encode_buffer_size, c.size_after) << c.buffer_size << "/" << c.packet_size;
    if (c.warns) {
      ASSERT_EQ(capture.lines().size(), 2u) << capture.dump();
      EXPECT_TRUE(
          capture.contains(30, "Encoder almost filled up buffer: " + std::to_string(c.packet_size) +
                                   "/" + std::to_string(c.buffer_size)));
      EXPECT_TRUE(
          capture.contains(30, "...encoding buffer enlarged to: " + std::to_string(c.size_after)));
    } else {
      EXPECT_TRUE(capture.lines().empty()) << capture.dump();
    }
    bool intact = true;
    for (int32_t i = 0; i < c.packet_size && intact; ++i) {
      intact = output.encode_buffer[i] == uint8_t(i * 7 + 1);
    }
    EXPECT_TRUE(intact) << c.buffer_size << "/" << c.packet_size;
    av_free(output.encode_buffer);
  }
}

// Writes the same pictures into a file whose encoding buffer starts at
// `buffer_size` bytes (0: as allocated).
void write_pictures(const std::string &path, int count, int32_t buffer_size) {
  OutputData *output = alloc_output_data(path.c_str(), 320, 240, LogCapture::callback);
  ASSERT_NE(output, nullptr);
  if (buffer_size > 0) {
    av_free(output->encode_buffer);
    output->encode_buffer = static_cast<uint8_t *>(av_malloc(buffer_size));
    output->encode_buffer_size = buffer_size;
  }
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> pixels = media_test::make_rgb_picture(320, 240, i);
    int64_t timestamp = i * 100;
    encode_and_write_rgb(output, pixels.data(), 320, 240, &timestamp);
  }
  free_output_data(&output);
}

TEST(EncodeBuffer, PacketsAfterAnEnlargementCarryTheEncodersBytes) {
  TempDir dir;
  const std::string reference = dir.file("reference.mp4");
  const std::string grown = dir.file("grown.mp4");
  {
    LogCapture capture;
    write_pictures(reference, 20, 0);
    EXPECT_TRUE(capture.lines().empty()) << capture.dump();
  }
  const media_test::ProbedVideo expected = media_test::probe_video(reference);
  ASSERT_EQ(media_test::check_written_video(expected), "");
  ASSERT_EQ(expected.packets.size(), 20u);
  int64_t largest = 0;
  for (const auto &packet : expected.packets) largest = std::max(largest, packet.size);

  // A buffer the largest packet just fits: it crosses 80 % and grows.
  LogCapture capture;
  write_pictures(grown, 20, static_cast<int32_t>(largest));
  EXPECT_TRUE(
      capture.contains(30, "...encoding buffer enlarged to: " + std::to_string(largest + 200000)))
      << capture.dump();
  const media_test::ProbedVideo written = media_test::probe_video(grown);
  ASSERT_EQ(written.packets.size(), expected.packets.size());
  for (size_t i = 0; i < written.packets.size(); ++i) {
    EXPECT_EQ(written.packets[i].hash, expected.packets[i].hash) << i;
    EXPECT_EQ(written.packets[i].pts, expected.packets[i].pts) << i;
  }
}

TEST(EncodeBuffer, PacketLargerThanTheBufferIsAFailedFrame) {
  TempDir dir;
  const std::string path = dir.file("tiny.mp4");
  LogCapture capture;
  write_pictures(path, 2, 64);
  EXPECT_TRUE(capture.contains(40, "Encoding frame failed with error code " +
                                       std::to_string(AVERROR_BUFFER_TOO_SMALL) +
                                       ": Buffer too small"))
      << capture.dump();
  EXPECT_FALSE(media_test::file_exists(path));  // nothing written, nothing left
}

struct TimestampCase {
  int64_t given_ms;
  int64_t ticks;
  int64_t written_back_ms;
};
constexpr TimestampCase kTimestampCases[] = {
    {1000, 30, 1000}, {1010, 30, 1000}, {1020, 31, 1033}, {1050, 32, 1067}, {0, 0, 0}};

TEST(EncodeRgb, TimestampSnapsToTheNearestThirtiethAndIsWrittenBack) {
  TempDir dir;
  for (const TimestampCase &c : kTimestampCases) {
    const std::string path = dir.file("ts" + std::to_string(c.given_ms) + ".mp4");
    OutputData *output = alloc_output_data(path.c_str(), 160, 120, nullptr);
    ASSERT_NE(output, nullptr);
    const std::vector<uint8_t> pixels = media_test::make_rgb_picture(160, 120, 0);
    int64_t timestamp = c.given_ms;
    EXPECT_EQ(encode_and_write_rgb(output, pixels.data(), 160, 120, &timestamp), 0);
    EXPECT_EQ(timestamp, c.written_back_ms) << c.given_ms;
    free_output_data(&output);

    const media_test::ProbedVideo video = media_test::probe_video(path);
    ASSERT_EQ(video.frames.size(), 1u);
    EXPECT_EQ(av_rescale_q(video.frames[0].pts, video.time_base, AVRational{1, 30}), c.ticks);
  }
}

TEST(EncodeRgb, EncoderOnlyOutputStillWritesBackTheSnappedTime) {
  LogCapture capture;
  OutputData *output = alloc_output_data(nullptr, 160, 120, LogCapture::callback);
  ASSERT_NE(output, nullptr);
  const std::vector<uint8_t> pixels = media_test::make_rgb_picture(160, 120, 0);
  int64_t timestamp = 1050;
  EXPECT_EQ(encode_and_write_rgb(output, pixels.data(), 160, 120, &timestamp), 1);
  EXPECT_EQ(timestamp, 1067);
  EXPECT_EQ(output->frames_written, 0);
  free_output_data(&output);
  EXPECT_TRUE(capture.lines().empty()) << capture.dump();
}

TEST(EncodeRgb, RecordingReadsBackWithItsTimesKeyFramesAndDuration) {
  TempDir dir;
  const std::string path = dir.file("rec.mp4");
  OutputData *output = alloc_output_data(path.c_str(), 320, 240, nullptr);
  ASSERT_NE(output, nullptr);
  std::vector<int64_t> encoded_ms;
  for (int i = 0; i < 46; ++i) {
    // Irregular spacing, as a paced stream delivers.
    const std::vector<uint8_t> pixels = media_test::make_rgb_picture(320, 240, i);
    int64_t timestamp = 2000 + i * 90 + (i % 3) * 7;
    ASSERT_EQ(encode_and_write_rgb(output, pixels.data(), 320, 240, &timestamp), 0);
    encoded_ms.push_back(timestamp);
  }
  EXPECT_EQ(output->frames_written, 46);
  free_output_data(&output);

  const media_test::ProbedVideo video = media_test::probe_video(path);
  EXPECT_EQ(media_test::check_written_video(video), "");
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.height, 240);
  EXPECT_EQ(video.pix_fmt, "yuv420p");
  ASSERT_EQ(video.frames.size(), encoded_ms.size());
  for (size_t i = 0; i < encoded_ms.size(); ++i) {
    EXPECT_EQ(media_test::to_ms(video.frames[i].pts, video.time_base), encoded_ms[i]) << i;
  }
  const double expected_duration = (encoded_ms.back() - encoded_ms.front()) / 1000.0 + 1.0 / 30;
  EXPECT_NEAR(video.duration, expected_duration, 0.002);
}

TEST(EncodeRgb, PictureOfAnotherSizeIsScaledToTheEncoder) {
  TempDir dir;
  const std::string path = dir.file("scaled.mp4");
  OutputData *output = alloc_output_data(path.c_str(), 320, 240, nullptr);
  ASSERT_NE(output, nullptr);
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> pixels = media_test::make_rgb_picture(100, 50, i);
    int64_t timestamp = i * 100;
    EXPECT_EQ(encode_and_write_rgb(output, pixels.data(), 100, 50, &timestamp), 0);
  }
  free_output_data(&output);
  const media_test::ProbedVideo video = media_test::probe_video(path);
  EXPECT_EQ(media_test::check_written_video(video), "");
  EXPECT_EQ(video.frames.size(), 3u);
  EXPECT_EQ(video.width, 320);
}

TEST(EncodeRgb, PicturesChangingSizeBetweenCallsAreEachConverted) {
  TempDir dir;
  const std::string path = dir.file("sizes.mp4");
  OutputData *output = alloc_output_data(path.c_str(), 160, 120, nullptr);
  ASSERT_NE(output, nullptr);
  const std::vector<std::pair<int, int>> sizes{
      {160, 120}, {64, 48}, {64, 48}, {320, 200}, {160, 120}};
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto [width, height] = sizes[i];
    const std::vector<uint8_t> pixels = media_test::make_rgb_picture(width, height, int(i));
    int64_t timestamp = int64_t(i) * 100;
    EXPECT_EQ(encode_and_write_rgb(output, pixels.data(), width, height, &timestamp), 0) << i;
    ASSERT_NE(output->rgb_conversion, nullptr);
    EXPECT_EQ(output->rgb_width, width);
    EXPECT_EQ(output->rgb_conversion->needs_conversion, 1);
  }
  free_output_data(&output);
  const media_test::ProbedVideo video = media_test::probe_video(path);
  EXPECT_EQ(media_test::check_written_video(video), "");
  EXPECT_EQ(video.frames.size(), sizes.size());
}

TEST(EncodeRgb, RepeatedTimeIsRefusedByTheMuxerAndTheOutputGoesOn) {
  TempDir dir;
  const std::string path = dir.file("repeat.mp4");
  LogCapture capture;
  OutputData *output = alloc_output_data(path.c_str(), 160, 120, LogCapture::callback);
  ASSERT_NE(output, nullptr);
  const std::vector<uint8_t> pixels = media_test::make_rgb_picture(160, 120, 0);
  int64_t first = 1000, repeated = 1010, later = 1100;
  EXPECT_EQ(encode_and_write_rgb(output, pixels.data(), 160, 120, &first), 0);
  EXPECT_EQ(encode_and_write_rgb(output, pixels.data(), 160, 120, &repeated), 1);
  EXPECT_TRUE(capture.contains(40, "Frame 30 could not be written: Invalid argument"))
      << capture.dump();
  EXPECT_EQ(encode_and_write_rgb(output, pixels.data(), 160, 120, &later), 0);
  EXPECT_EQ(output->frames_written, 2);
  free_output_data(&output);
  const media_test::ProbedVideo video = media_test::probe_video(path);
  ASSERT_EQ(video.frames.size(), 2u);
  EXPECT_EQ(media_test::to_ms(video.frames[1].pts, video.time_base), 1100);
}

TEST(EncodeRgb, BadArgumentsFailCleanly) {
  LogCapture capture;
  OutputData *output = alloc_output_data(nullptr, 160, 120, LogCapture::callback);
  ASSERT_NE(output, nullptr);
  const std::vector<uint8_t> pixels = media_test::make_rgb_picture(160, 120, 0);
  int64_t timestamp = 1000;
  EXPECT_EQ(encode_and_write_rgb(output, nullptr, 160, 120, &timestamp), 1);
  EXPECT_TRUE(capture.contains(40, "Encoding frame failed: no pixels")) << capture.dump();
  EXPECT_EQ(encode_and_write_rgb(output, pixels.data(), 160, 120, nullptr), 1);
  EXPECT_TRUE(capture.contains(40, "Encoding frame failed: no timestamp")) << capture.dump();
  EXPECT_EQ(encode_and_write_rgb(nullptr, pixels.data(), 160, 120, &timestamp), 1);
  EXPECT_EQ(timestamp, 1000);  // nothing attempted, nothing written back

  for (const auto &size : std::vector<std::pair<int, int>>{{0, 120}, {160, 0}, {-4, 120}}) {
    LogCapture bad_size;
    EXPECT_EQ(encode_and_write_rgb(output, pixels.data(), size.first, size.second, &timestamp), 1);
    const auto lines = bad_size.lines();
    ASSERT_EQ(lines.size(), 2u) << bad_size.dump();
    EXPECT_EQ(lines[0].text, "Couldn't initialize the conversion context");
    EXPECT_EQ(lines[1].text, "Couldn't initialize the conversion data");
  }
  EXPECT_EQ(encode_and_write_frame(nullptr, nullptr, nullptr), 1);
  free_output_data(&output);
}

TEST(EncodeFrame, NullPictureAndBadTimeBaseAreFailedFrames) {
  TempDir dir;
  const std::string path = dir.file("bad.mp4");
  LogCapture capture;
  OutputData *output = alloc_output_data(path.c_str(), 160, 120, LogCapture::callback);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(encode_and_write_frame(output, nullptr, nullptr), 1);
  EXPECT_TRUE(capture.contains(40, "Encoding frame failed: no picture")) << capture.dump();
  ConversionData *conversion = alloc_conversion_data(160, 120, AV_PIX_FMT_RGB24, output);
  ASSERT_NE(conversion, nullptr);
  const AVRational zero{1, 0};
  EXPECT_EQ(encode_and_write_frame(output, conversion->target_frame, &zero), 1);
  EXPECT_TRUE(capture.contains(40, "Encoding frame failed: invalid time base 1/0"));
  free_conversion_data(&conversion);
  EXPECT_EQ(output->frames_written, 0);
  free_output_data(&output);
  EXPECT_FALSE(media_test::file_exists(path));
}

TEST(EncodeFrame, PictureOfAnotherSizeIsRefusedAndBarePlanesAreTakenAsTheEncoders) {
  TempDir dir;
  const std::string path = dir.file("frames.mp4");
  LogCapture capture;
  OutputData *output = alloc_output_data(path.c_str(), 160, 120, LogCapture::callback);
  ASSERT_NE(output, nullptr);
  OutputData *other = alloc_output_data(nullptr, 320, 240, nullptr);
  ASSERT_NE(other, nullptr);
  ConversionData *large = alloc_conversion_data(160, 120, AV_PIX_FMT_RGB24, other);
  ASSERT_NE(large, nullptr);
  large->target_frame->pts = 0;
  EXPECT_EQ(encode_and_write_frame(output, large->target_frame, nullptr), 1);
  EXPECT_TRUE(capture.contains(40, "Encoding frame failed with error code " +
                                       std::to_string(AVERROR(EINVAL)) + ": Invalid argument"))
      << capture.dump();

  // Planes and strides only, as pictures filled the old way are.
  ConversionData *right = alloc_conversion_data(160, 120, AV_PIX_FMT_RGB24, output);
  ASSERT_NE(right, nullptr);
  AVFrame *bare = av_frame_alloc();
  for (int plane = 0; plane < 3; ++plane) {
    bare->data[plane] = right->target_frame->data[plane];
    bare->linesize[plane] = right->target_frame->linesize[plane];
  }
  for (int i = 0; i < 3; ++i) {
    bare->pts = i * 3;
    EXPECT_EQ(encode_and_write_frame(output, bare, nullptr), 0) << capture.dump();
  }
  EXPECT_EQ(bare->width, 0);  // left as it was given
  EXPECT_EQ(bare->format, AV_PIX_FMT_NONE);
  av_frame_free(&bare);
  free_conversion_data(&right);
  free_conversion_data(&large);
  free_output_data(&other);
  free_output_data(&output);
  const media_test::ProbedVideo video = media_test::probe_video(path);
  EXPECT_EQ(media_test::check_written_video(video), "");
  EXPECT_EQ(video.frames.size(), 3u);
}

TEST(Conversion, SameSizeAndFormatNeedsNothing) {
  OutputData *output = alloc_output_data(nullptr, 320, 240, nullptr);
  ASSERT_NE(output, nullptr);
  ConversionData *same = alloc_conversion_data(320, 240, AV_PIX_FMT_YUV420P, output);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->needs_conversion, 0);
  EXPECT_EQ(same->scale_context, nullptr);
  EXPECT_EQ(same->target_frame, nullptr);
  EXPECT_EQ(same->target_buffer, nullptr);
  free_conversion_data(&same);
  EXPECT_EQ(same, nullptr);

  ConversionData *scaled = alloc_conversion_data(640, 480, AV_PIX_FMT_YUV420P, output);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->needs_conversion, 1);
  ASSERT_NE(scaled->scale_context, nullptr);
  ASSERT_NE(scaled->target_frame, nullptr);
  EXPECT_EQ(scaled->target_frame->data[0], scaled->target_buffer);
  EXPECT_EQ(scaled->target_frame->linesize[0], 320);
  EXPECT_EQ(scaled->target_frame->data[1], scaled->target_buffer + 320 * 240);
  EXPECT_EQ(scaled->target_frame->width, 320);
  EXPECT_EQ(scaled->target_frame->format, AV_PIX_FMT_YUV420P);
  free_conversion_data(&scaled);

  ConversionData *converted = alloc_conversion_data(320, 240, AV_PIX_FMT_YUYV422, output);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(converted->needs_conversion, 1);
  free_conversion_data(&converted);
  free_output_data(&output);
}

TEST(Conversion, FailuresAndNullHandles) {
  LogCapture capture;
  OutputData *output = alloc_output_data(nullptr, 320, 240, LogCapture::callback);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(alloc_conversion_data(320, 240, 12345, output), nullptr);
  EXPECT_TRUE(capture.contains(40, "Couldn't initialize the conversion context"));
  EXPECT_EQ(alloc_conversion_data(320, 240, AV_PIX_FMT_RGB24, nullptr), nullptr);
  free_conversion_data(nullptr);
  ConversionData *none = nullptr;
  free_conversion_data(&none);
  EXPECT_EQ(none, nullptr);
  free_output_data(&output);
}

}  // namespace
