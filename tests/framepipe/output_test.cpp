// The output encoder: settings, buffer sizes, bit rates, containers, files
// kept or removed, fragmented recording segments.
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "internal.h"
#include "media_support.h"

using media_test::LogCapture;
using media_test::TempDir;

namespace {

struct BufferCase {
  int32_t width;
  int32_t bytes;
};
constexpr BufferCase kBufferCases[] = {{320, 200000},  {321, 300000},   {640, 300000},
                                       {641, 1125000}, {1024, 1125000}, {1025, 6750000}};

TEST(OutputData, EncodingBufferFollowsThePictureWidth) {
  for (const BufferCase &c : kBufferCases) {
    EXPECT_EQ(encode_buffer_size_for_width(c.width), c.bytes) << c.width;
    OutputData *output = alloc_output_data(nullptr, c.width, 240, nullptr);
    ASSERT_NE(output, nullptr) << c.width;
    EXPECT_EQ(output->encode_buffer_size, c.bytes) << c.width;
    free_output_data(&output);
  }
}

struct BitRateCase {
  int32_t width, height;
  int64_t bit_rate;
};
constexpr BitRateCase kBitRateCases[] = {
    {320, 240, 400000}, {640, 480, 998400}, {1280, 720, 2995200}, {402, 306, 400000}};

TEST(OutputData, BitRateIsThreeAndAQuarterBitsPerPixelAtLeast400000) {
  for (const BitRateCase &c : kBitRateCases) {
    EXPECT_EQ(bit_rate_for_size(c.width, c.height), c.bit_rate);
    OutputData *output = alloc_output_data(nullptr, c.width, c.height, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->codec_context->bit_rate, c.bit_rate);
    free_output_data(&output);
  }
}

TEST(OutputData, EncoderOnlyOutputHasTheFixedSettingsAndNoFile) {
  LogCapture capture;
  OutputData *output = alloc_output_data(nullptr, 320, 240, LogCapture::callback);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->log_callback, &LogCapture::callback);
  EXPECT_STREQ(output->output_format->name, "mp4");
  ASSERT_NE(output->format_context, nullptr);
  ASSERT_NE(output->video_stream, nullptr);
  EXPECT_EQ(output->video_stream->id, 0);
  EXPECT_EQ(output->file_open, 0);
  EXPECT_EQ(output->frames_written, 0);
  EXPECT_EQ(output->file_name, nullptr);
  const AVCodecContext *encoder = output->codec_context;
  EXPECT_EQ(encoder->codec_id, AV_CODEC_ID_MPEG4);
  EXPECT_EQ(encoder->width, 320);
  EXPECT_EQ(encoder->height, 240);
  EXPECT_EQ(encoder->time_base.num, 1);
  EXPECT_EQ(encoder->time_base.den, 30);
  EXPECT_EQ(encoder->gop_size, 15);
  EXPECT_EQ(encoder->pix_fmt, 0);
  EXPECT_NE(encoder->flags & 0x400000, 0);
  EXPECT_GT(encoder->extradata_size, 0);
  EXPECT_EQ(encoder->max_b_frames, 0);
  EXPECT_TRUE(avcodec_is_open(const_cast<AVCodecContext *>(encoder)));

  // Frames are refused without a word.
  AVFrame *picture = av_frame_alloc();
  picture->pts = 1;
  EXPECT_EQ(encode_and_write_frame(output, picture, nullptr), 1);
  av_frame_free(&picture);
  free_output_data(&output);
  EXPECT_EQ(output, nullptr);
  EXPECT_TRUE(capture.lines().empty()) << capture.dump();
}

TEST(OutputData, FreeAcceptsNullAddressAndNullHandle) {
  free_output_data(nullptr);
  OutputData *output = nullptr;
  free_output_data(&output);
  EXPECT_EQ(output, nullptr);
}

TEST(OutputData, FileWithoutFramesIsRemovedAndOneFrameKeepsIt) {
  TempDir dir;
  const std::string empty_path = dir.file("empty.mp4");
  OutputData *output = alloc_output_data(empty_path.c_str(), 160, 120, nullptr);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->file_open, 1);
  EXPECT_STREQ(output->format_context->url, empty_path.c_str());
  EXPECT_STREQ(output->file_name, empty_path.c_str());
  EXPECT_TRUE(media_test::file_exists(empty_path));
  free_output_data(&output);
  EXPECT_FALSE(media_test::file_exists(empty_path));

  const std::string one_path = dir.file("one.mp4");
  ASSERT_TRUE(media_test::write_rgb_recording(one_path, 160, 120, 1, 5000, 33));
  const media_test::ProbedVideo video = media_test::probe_video(one_path);
  EXPECT_EQ(media_test::check_written_video(video), "");
  ASSERT_EQ(video.frames.size(), 1u);
  EXPECT_EQ(media_test::to_ms(video.frames[0].pts, video.time_base), 5000);
  EXPECT_NEAR(video.duration, 1.0 / 30, 0.002);  // one picture lasts one tick
}

// An output deletes only the regular file it created: not a link it wrote
// through (to a device node here), not a file put in its place.
TEST(OutputData, OnlyItsOwnRegularFileIsRemoved) {
  TempDir dir;
  const std::string link = dir.file("link.mp4");
  ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
  OutputData *output = alloc_output_data(link.c_str(), 160, 120, nullptr);
  ASSERT_NE(output, nullptr);
  free_output_data(&output);
  struct stat info;
  EXPECT_EQ(lstat(link.c_str(), &info), 0);

  const std::string path = dir.file("replaced.mp4");
  output = alloc_output_data(path.c_str(), 160, 120, nullptr);
  ASSERT_NE(output, nullptr);
  ASSERT_EQ(rename(path.c_str(), dir.file("moved.mp4").c_str()), 0);
  ASSERT_TRUE(media_test::write_file(path, "someone else's"));
  free_output_data(&output);
  EXPECT_EQ(media_test::read_file(path), "someone else's");
}

TEST(OutputData, UnknownExtensionIsWrittenAsMp4) {
  TempDir dir;
  const std::string path = dir.file("clip.xyz");
  OutputData *output = alloc_output_data(path.c_str(), 160, 120, nullptr);
  ASSERT_NE(output, nullptr);
  EXPECT_STREQ(output->output_format->name, "mp4");
  free_output_data(&output);
  ASSERT_TRUE(media_test::write_rgb_recording(path, 160, 120, 3, 0, 33));
  const media_test::ProbedVideo video = media_test::probe_video(path);
  EXPECT_NE(video.format_name.find("mp4"), std::string::npos);
  EXPECT_EQ(media_test::check_written_video(video), "");
  EXPECT_EQ(video.frames.size(), 3u);
}

TEST(OutputData, ContainerWhoseDefaultEncoderDelaysGetsMpeg4) {
  // Matroska's default video encoder here is H.264, which holds pictures back.
  TempDir dir;
  const std::string path = dir.file("clip.mkv");
  ASSERT_TRUE(media_test::write_rgb_recording(path, 160, 120, 16, 0, 33));
  const media_test::ProbedVideo video = media_test::probe_video(path);
  EXPECT_NE(video.format_name.find("matroska"), std::string::npos);
  EXPECT_EQ(media_test::check_written_video(video), "");
  EXPECT_EQ(video.frames.size(), 16u);
}

TEST(OutputData, PathInMissingFolderFailsWithItsMessage) {
  LogCapture capture;
  TempDir dir;
  const std::string path = dir.file("missing/clip.mp4");
  OutputData *output = alloc_output_data(path.c_str(), 160, 120, LogCapture::callback);
  EXPECT_EQ(output, nullptr);
  EXPECT_TRUE(capture.contains(
      40, "Could not open the output file " + path + ": No such file or directory"))
      << capture.dump();
  EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(OutputData, UnusableSizeFailsToOpenTheCodec) {
  TempDir dir;
  for (const auto &size : std::vector<std::pair<int, int>>{{0, 120}, {160, 0}, {-16, 120}}) {
    LogCapture capture;
    const std::string path = dir.file("bad.mp4");
    OutputData *output =
        alloc_output_data(path.c_str(), size.first, size.second, LogCapture::callback);
    EXPECT_EQ(output, nullptr);
    EXPECT_TRUE(capture.contains(40, "Couldn't open the output codec")) << capture.dump();
    EXPECT_FALSE(media_test::file_exists(path));
  }
}

TEST(OutputData, FragmentedFileCutAfterItsLastFragmentStillReads) {
  TempDir dir;
  const std::string path = dir.file("segment.mp4");
  const std::string cut_path = dir.file("cut.mp4");
  OutputData *output = alloc_output_data_fragmented(path.c_str(), 160, 120, nullptr);
  ASSERT_NE(output, nullptr);
  for (int i = 0; i < 40; ++i) {
    const std::vector<uint8_t> pixels = media_test::make_rgb_picture(160, 120, i);
    // A picture every 100 ms from the segment's start, as recording writes.
    int64_t timestamp = i * 100;
    ASSERT_EQ(encode_and_write_rgb(output, pixels.data(), 160, 120, &timestamp), 0);
    if (i == 30) {
      // Picture 30, a key frame, closed the fragment of pictures 15..29:
      // what is on disk now is what a crash would leave.
      ASSERT_TRUE(media_test::write_file(cut_path, media_test::read_file(path)));
    }
  }
  free_output_data(&output);

  const media_test::ProbedVideo cut = media_test::probe_video(cut_path);
  EXPECT_EQ(media_test::check_written_video(cut), "");
  ASSERT_EQ(cut.frames.size(), 30u);
  for (size_t i = 0; i < cut.frames.size(); ++i) {
    EXPECT_EQ(media_test::to_ms(cut.frames[i].pts, cut.time_base), 100 * int64_t(i));
  }

  const media_test::ProbedVideo whole = media_test::probe_video(path);
  EXPECT_EQ(media_test::check_written_video(whole), "");
  ASSERT_EQ(whole.frames.size(), 40u);
  EXPECT_EQ(media_test::to_ms(whole.frames.back().pts, whole.time_base), 3900);
  // 39 gaps of 100 ms and the last picture's tick.
  EXPECT_NEAR(whole.duration, 3.9 + 1.0 / 30, 0.002);
}

}  // namespace
