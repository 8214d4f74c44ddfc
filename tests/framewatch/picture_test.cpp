#include <gtest/gtest.h>

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "output/picture.h"

using namespace framewatch;

namespace {

// Decodes one PNG with FFmpeg's decoder into packed RGB.
Picture decode_png(const std::vector<uint8_t> &bytes) {
  Picture out;
  const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext *ctx = avcodec_alloc_context3(codec);
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0 &&
      av_new_packet(packet, static_cast<int>(bytes.size())) == 0) {
    std::copy(bytes.begin(), bytes.end(), packet->data);
    if (avcodec_send_packet(ctx, packet) == 0 && avcodec_receive_frame(ctx, frame) == 0 &&
        frame->format == AV_PIX_FMT_RGB24) {
      out.width = frame->width;
      out.height = frame->height;
      for (int y = 0; y < frame->height; ++y)
        out.rgb.insert(out.rgb.end(), frame->data[0] + y * frame->linesize[0],
                       frame->data[0] + y * frame->linesize[0] + frame->width * 3);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return out;
}

const uint8_t *at(const Picture &p, int x, int y) {
  return &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
}

}  // namespace

TEST(Picture, BoxesAndRulesAreDrawnAndClipped) {
  std::vector<uint8_t> grey(40 * 30 * 3, 100);
  Picture p(40, 30, grey.data());
  draw_box(&p, {5, 5, 15, 20}, {0, 255, 0});
  EXPECT_EQ(at(p, 5, 5)[1], 255);
  EXPECT_EQ(at(p, 14, 19)[1], 255);
  EXPECT_EQ(at(p, 6, 6)[1], 255);                 // second ring
  EXPECT_EQ(at(p, 8, 8)[1], 100);                 // inside untouched
  EXPECT_EQ(at(p, 15, 20)[1], 100);               // one past the box untouched
  draw_box(&p, {-10, -10, 100, 100}, {1, 2, 3});  // clipped, no fault
  PixelRules rules;
  rules.lines.push_back({"l", 0, 1, 20, 25, 20, 5});  // bottom to top, counts left-to-right
  draw_rules(&p, rules);
  EXPECT_EQ(at(p, 20, 10)[0], 230);
  // The tick points to the left-hand side of the line: the picture's left.
  EXPECT_EQ(at(p, 16, 15)[0], 230);
  EXPECT_NE(at(p, 24, 15)[0], 230);
}

TEST(Picture, PngRoundTripsThroughFfmpeg) {
  std::vector<uint8_t> pixels(32 * 16 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  Picture p(32, 16, pixels.data());
  std::string error;
  std::vector<uint8_t> png = encode_png(p, &error);
  ASSERT_FALSE(png.empty()) << error;
  EXPECT_EQ(png[1], 'P');
  Picture back = decode_png(png);
  EXPECT_EQ(back.width, 32);
  EXPECT_EQ(back.height, 16);
  EXPECT_EQ(back.rgb, pixels);
}

TEST(Picture, JpegHasMarkersAndFilesAreWritten) {
  std::vector<uint8_t> pixels(64 * 48 * 3, 128);
  std::string error;
  std::vector<uint8_t> jpeg = encode_jpeg(Picture(64, 48, pixels.data()), &error);
  ASSERT_GT(jpeg.size(), 4u) << error;
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  EXPECT_FALSE(write_file("/nonexistent-dir/x.jpg", jpeg, &error));
  EXPECT_EQ(error, "cannot create /nonexistent-dir/x.jpg");
}
