/*
 * Checks the frame and picks an even output size. It then converts packed RGB to full-range YUV
 * 4:2:0 with swscale and encodes it as one MJPEG picture at a fixed quantiser. It returns the
 * packet bytes, or an empty string on any failure.
 */
#include "live_jpeg.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "live_hub.h"
#include "output/ffmpeg_handles.h"

namespace framewatch::web {

std::string encode_live_jpeg(const LiveFrame &frame, int max_width, int quality) {
  if (frame.width < 2 || frame.height < 2 ||
      frame.rgb.size() != static_cast<size_t>(frame.width) * frame.height * 3)
    return {};
  // Example: 1920x1080 with max_width 641 gives width 640 and height 1080*640/1920 = 360. A
  // max_width of 0 is raised to 16, and &~1 keeps both sizes even, as 4:2:0 needs.
  int width = std::min(frame.width, std::max(16, max_width)) & ~1;
  int height = static_cast<int>(static_cast<int64_t>(frame.height) * width / frame.width) & ~1;
  if (height < 2) height = 2;

  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return {};
  std::unique_ptr<AVCodecContext, CodecContextFree> context(avcodec_alloc_context3(codec));
  std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!context || !picture || !packet) return {};
  context->width = width;
  context->height = height;
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->color_range = AVCOL_RANGE_JPEG;  // full-range YUV, as JPEG files carry
  context->time_base = AVRational{1, 25};
  // FFmpeg's quality scale runs from 2 (best) to 31; fixed quality per picture.
  const int q = std::max(1, std::min(100, quality));
  context->flags |= AV_CODEC_FLAG_QSCALE;
  // Maps 1..100 onto 31..2: quality 100 gives 2, 1 gives 31, and 50 gives 2 + 50*29/99 = 16, then
  // scales the result into lambda units.
  context->global_quality = FF_QP2LAMBDA * (2 + (100 - q) * 29 / 99);
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return {};

  picture->format = AV_PIX_FMT_YUV420P;
  picture->color_range = AVCOL_RANGE_JPEG;
  picture->width = width;
  picture->height = height;
  if (av_frame_get_buffer(picture.get(), 0) < 0) return {};
  std::unique_ptr<SwsContext, ScalerFree> scale(
      sws_getContext(frame.width, frame.height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P,
                     SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scale) return {};
  const int *coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
  // Full range (1) on both sides, zero brightness, and unit contrast and saturation in 16.16 fixed
  // point, matching the full-range context.
  sws_setColorspaceDetails(scale.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
  const uint8_t *source[1] = {frame.rgb.data()};
  const int stride[1] = {frame.width * 3};
  sws_scale(scale.get(), source, stride, 0, frame.height, picture->data, picture->linesize);
  picture->quality = context->global_quality;
  picture->pts = 0;

  // Sending null after the picture flushes the encoder, so the loop below can drain every packet
  // it holds.
  if (avcodec_send_frame(context.get(), picture.get()) < 0 ||
      avcodec_send_frame(context.get(), nullptr) < 0)
    return {};
  std::string out;
  while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
    out.append(reinterpret_cast<const char *>(packet->data), packet->size);
    av_packet_unref(packet.get());
  }
  return out;
}

}  // namespace framewatch::web
