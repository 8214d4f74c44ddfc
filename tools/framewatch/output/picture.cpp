/*
 * Draws lines, two-pixel box outlines and rule overlays straight into a Picture's packed RGB24
 * bytes, clipping pixel by pixel, and turns a Picture into PNG or JPEG bytes through libavcodec.
 * Both encoders share one helper. It opens an encoder for a single image, converts the pixels when
 * the encoder wants another format, sends one frame and a flush, and gathers every packet until
 * end of stream. write_file stores the bytes and removes a file it could not finish.
 */
#include "output/picture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "output/ffmpeg_handles.h"

namespace framewatch {
namespace {

constexpr Colour kRegionColour{255, 220, 0};
constexpr Colour kLineColour{230, 30, 30};

// Each pixel is clipped on its own, so callers may pass coordinates off the picture. The offset
// (y*width+x)*3 is computed in size_t so that large pictures do not overflow int.
void put(Picture *p, int32_t x, int32_t y, Colour c) {
  if (x < 0 || y < 0 || x >= p->width || y >= p->height) return;
  uint8_t *px = &p->rgb[(static_cast<size_t>(y) * p->width + x) * 3];
  px[0] = c.r;
  px[1] = c.g;
  px[2] = c.b;
}

std::string av_message(const char *what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return std::string(what) + ": " + text;
}

// One picture through an image encoder: RGB24 converted to `format` first
// when the encoder wants another pixel format.
std::vector<uint8_t> encode_image(const Picture &picture, AVCodecID codec_id, AVPixelFormat format,
                                  std::string *error) {
  const AVCodec *codec = avcodec_find_encoder(codec_id);
  if (!codec) {
    *error = std::string("no ") + avcodec_get_name(codec_id) + " encoder in this FFmpeg";
    return {};
  }
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!context || !frame || !packet) {
    *error = "out of memory";
    return {};
  }
  context->width = picture.width;
  context->height = picture.height;
  context->pix_fmt = format;
  // Opening an encoder needs a time base. With a single frame at pts 0, its value does not change
  // the output.
  context->time_base = AVRational{1, 25};
  if (codec_id == AV_CODEC_ID_MJPEG) {
    context->color_range = AVCOL_RANGE_JPEG;  // full-range YUV, as JPEG files carry
    // Fixed-quality mode: the quantiser is 3, given in lambda units through FF_QP2LAMBDA.
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * 3;
  }
  int rc = avcodec_open2(context.get(), codec, nullptr);
  if (rc < 0) {
    *error = av_message("cannot open the image encoder", rc);
    return {};
  }
  frame->width = picture.width;
  frame->height = picture.height;
  frame->format = format;
  if (format == AV_PIX_FMT_RGB24) {
    // For RGB24 the frame points straight at the picture's bytes with alignment 1, without copying
    // them.
    av_image_fill_arrays(frame->data, frame->linesize, picture.rgb.data(), AV_PIX_FMT_RGB24,
                         picture.width, picture.height, 1);
  } else {
    rc = av_frame_get_buffer(frame.get(), 0);
    std::unique_ptr<SwsContext, ScalerFree> scaler(
        sws_getContext(picture.width, picture.height, AV_PIX_FMT_RGB24, picture.width,
                       picture.height, format, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (rc < 0 || !scaler) {
      *error = "cannot convert the picture for the encoder";
      return {};
    }
    // The scaler's output range is set to full range (the 1 after the second table), matching the
    // frame's colour_range. Brightness 0 and contrast and saturation of 1<<16 mean 1.0 in 16.16
    // fixed point.
    if (context->color_range == AVCOL_RANGE_JPEG) {
      const int *coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
      sws_setColorspaceDetails(scaler.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
      frame->color_range = AVCOL_RANGE_JPEG;
    }
    const uint8_t *src[1] = {picture.rgb.data()};
    int src_stride[1] = {picture.width * 3};
    sws_scale(scaler.get(), src, src_stride, 0, picture.height, frame->data, frame->linesize);
  }
  frame->pts = 0;
  rc = avcodec_send_frame(context.get(), frame.get());
  // Sending nullptr starts draining, so the encoder hands out its packet and then ends with
  // AVERROR_EOF.
  if (rc >= 0) rc = avcodec_send_frame(context.get(), nullptr);
  std::vector<uint8_t> bytes;
  while (rc >= 0) {
    rc = avcodec_receive_packet(context.get(), packet.get());
    if (rc < 0) break;
    bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet.get());
  }
  // Success means the loop ended on AVERROR_EOF with some bytes gathered. Any other error, or no
  // packet at all, is a failure.
  if (rc != AVERROR_EOF || bytes.empty()) {
    *error = av_message("image encoding failed", rc);
    return {};
  }
  return bytes;
}

}  // namespace

// Bresenham's line for every octant: err balances dx against the negative dy, and each step moves
// x, y or both, putting every pixel including both ends. For (0,0) to (3,1): dx 3, dy -1, err 2,
// giving pixels (0,0), (1,0), (2,1), (3,1).
void draw_line(Picture *picture, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour colour) {
  int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int32_t err = dx + dy;
  for (;;) {
    put(picture, x0, y0, colour);
    if (x0 == x1 && y0 == y1) break;
    int32_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

// The outer ring runs from left/top to right-1/bottom-1 of the half-open box, and the second ring
// lies one pixel inside it. A box under three pixels wide or high gets only the outer ring, and an
// empty box gets nothing.
void draw_box(Picture *picture, const Box &box, Colour colour) {
  for (int32_t inset = 0; inset < 2; ++inset) {
    int32_t l = box.left + inset, t = box.top + inset;
    int32_t r = box.right - 1 - inset, b = box.bottom - 1 - inset;
    if (l > r || t > b) break;
    draw_line(picture, l, t, r, t, colour);
    draw_line(picture, l, b, r, b, colour);
    draw_line(picture, l, t, l, b, colour);
    draw_line(picture, r, t, r, b, colour);
  }
}

void draw_rules(Picture *picture, const PixelRules &rules) {
  for (const PixelRegion &region : rules.regions)
    for (size_t i = 0; i + 3 < region.segments.size(); i += 4)
      draw_line(picture, region.segments[i], region.segments[i + 1], region.segments[i + 2],
                region.segments[i + 3], kRegionColour);
  for (const PixelLine &line : rules.lines) {
    draw_line(picture, line.x0, line.y0, line.x1, line.y1, kLineColour);
    // A tick from the line's middle towards each side a counted crossing
    // starts from. With y downward, (dy, -dx) points to the left-hand side.
    double dx = line.x1 - line.x0, dy = line.y1 - line.y0;
    double length = std::hypot(dx, dy);
    int32_t mx = (line.x0 + line.x1) / 2, my = (line.y0 + line.y1) / 2;
    // tick scales (dx, dy) so that the perpendicular is 8 pixels long. For a line with dx 100 and
    // dy 0, the side-1 tick runs from (mx, my) to (mx, my-8).
    double tick = 8.0 / length;
    for (int32_t side : {0, 1}) {
      // Direction 2 draws both ticks; 0 or 1 draws only that side's tick.
      if (line.direction != 2 && line.direction != side) continue;
      double sign = side == 1 ? 1.0 : -1.0;  // 1: left-hand side, 0: right-hand side
      draw_line(picture, mx, my, mx + static_cast<int32_t>(std::lround(sign * dy * tick)),
                my + static_cast<int32_t>(std::lround(-sign * dx * tick)), kLineColour);
    }
  }
}

std::vector<uint8_t> encode_png(const Picture &picture, std::string *error) {
  return encode_image(picture, AV_CODEC_ID_PNG, AV_PIX_FMT_RGB24, error);
}

std::vector<uint8_t> encode_jpeg(const Picture &picture, std::string *error) {
  return encode_image(picture, AV_CODEC_ID_MJPEG, AV_PIX_FMT_YUV420P, error);
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file) {
    *error = "cannot create " + path;
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs even after a short fwrite, and its own failure also counts, since buffered bytes
  // are written out at close.
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) {
    *error = "cannot write " + path;
    // A partly written file is removed, so no truncated image is left behind.
    std::remove(path.c_str());
  }
  return ok;
}

}  // namespace framewatch
