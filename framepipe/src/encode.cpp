// Encoding one picture into an output's file, and the RGB entry point.
#include <string.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "internal.h"

namespace {

constexpr int32_t kBufferGrowth = 200000;

// Encodes one picture and places its packet at the start of encode_buffer.
//
// FFmpeg 5.1 encoders hand back each packet in a buffer of their own
// (avcodec_send_frame / avcodec_receive_packet) instead of writing into a
// buffer the caller gives. The output keeps its reusable buffer all the same:
// the packet's bytes are copied into it and `encode_buffer_size` stays the
// capacity of one compressed picture. A packet larger than the buffer is
// refused as the old encode call refused it, with a negative result; the 80 %
// watch and its 200000-byte growth then apply unchanged (watch_encode_buffer).
//
// Returns the packet size n (0 when the encoder held the picture back, a
// negative AVERROR on failure) and whether the picture is a key frame.
int encode_into_buffer(OutputData *output, AVFrame *picture, bool *key_frame) {
  AVCodecContext *encoder = output->codec_context;
  AVPacket *packet = output->packet;
  // A picture described only by its planes and strides is taken to be in
  // the encoder's size and format; one that says otherwise would be read
  // past its end.
  const bool undescribed = picture->width == 0 && picture->height == 0 && picture->format < 0;
  if (!undescribed && (picture->width != encoder->width || picture->height != encoder->height ||
                       picture->format != encoder->pix_fmt)) {
    return AVERROR(EINVAL);
  }
  if (undescribed) {
    picture->width = encoder->width;
    picture->height = encoder->height;
    picture->format = encoder->pix_fmt;
  }
  // The encoder gets its own count of pictures as their time, so that it
  // never refuses a picture for its timestamp, and chooses the picture types
  // itself (a key frame every 15 pictures whatever the source's types were).
  const int64_t pts = picture->pts;
  const AVPictureType type = picture->pict_type;
  picture->pts = output->frames_sent;
  picture->pict_type = AV_PICTURE_TYPE_NONE;
  int result = avcodec_send_frame(encoder, picture);
  picture->pts = pts;
  picture->pict_type = type;
  if (undescribed) {
    picture->width = 0;
    picture->height = 0;
    picture->format = AV_PIX_FMT_NONE;
  }
  if (result < 0) return result;
  output->frames_sent++;

  result = avcodec_receive_packet(encoder, packet);
  if (result == AVERROR(EAGAIN)) return 0;
  if (result < 0) return result;
  const int size = packet->size;
  *key_frame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  if (size <= output->encode_buffer_size) memcpy(output->encode_buffer, packet->data, size);
  av_packet_unref(packet);
  return size <= output->encode_buffer_size ? size : AVERROR_BUFFER_TOO_SMALL;
}

// The conversion of width x height RGB pictures to the output's encoder.
// Creating a scaling context costs more than encoding a small picture, so
// the output keeps the last one and builds a new one only when the size of
// the pictures changes. Null after logging when it cannot be created.
ConversionData *rgb_conversion_for(OutputData *output, int32_t width, int32_t height) {
  if (output->rgb_conversion != nullptr && output->rgb_width == width &&
      output->rgb_height == height) {
    return output->rgb_conversion;
  }
  free_conversion_data(&output->rgb_conversion);
  output->rgb_conversion = alloc_conversion_data(width, height, AV_PIX_FMT_RGB24, output);
  output->rgb_width = width;
  output->rgb_height = height;
  return output->rgb_conversion;
}

}  // namespace

extern "C" {

void watch_encode_buffer(OutputData *output, int32_t packet_size) {
  const int32_t size = output->encode_buffer_size;
  if (packet_size < (size / 10) * 8) return;
  log_warn(output->log_callback, "Encoder almost filled up buffer: %i/%i", packet_size, size);
  if (size > INT32_MAX - kBufferGrowth) return;
  auto *larger = static_cast<uint8_t *>(av_malloc(size + kBufferGrowth));
  if (larger == nullptr) return;  // the old buffer stays
  memcpy(larger, output->encode_buffer, packet_size);
  av_free(output->encode_buffer);
  output->encode_buffer = larger;
  output->encode_buffer_size = size + kBufferGrowth;
  log_warn(output->log_callback, "...encoding buffer enlarged to: %i", output->encode_buffer_size);
}

int32_t encode_and_write_frame(OutputData *output, AVFrame *picture,
                               const AVRational *source_time_base) {
  if (output == nullptr) {
    log_err(nullptr, "Encoding frame failed: no output");
    return 1;
  }
  if (!output->file_open) return 1;
  const LogCallback log = output->log_callback;
  if (picture == nullptr) {
    log_err(log, "Encoding frame failed: no picture");
    return 1;
  }
  if (source_time_base != nullptr && (source_time_base->num <= 0 || source_time_base->den <= 0)) {
    log_err(log, "Encoding frame failed: invalid time base %d/%d", source_time_base->num,
            source_time_base->den);
    return 1;
  }

  bool key_frame = false;
  const int size = encode_into_buffer(output, picture, &key_frame);
  if (size <= 0) {
    log_err(log, "Encoding frame failed with error code %i%s%s", size, size < 0 ? ": " : "",
            size < 0 ? error_text(size).c_str() : "");
    return 1;
  }
  watch_encode_buffer(output, size);

  AVPacket *packet = output->packet;
  av_packet_unref(packet);  // back to the defaults
  const AVStream *stream = output->video_stream;
  packet->stream_index = stream->index;
  // The mp4 muxer keeps a finer time base of its own; timestamps without a
  // source time base are in the encoder's 1/30-second ticks.
  const AVRational from = source_time_base != nullptr ? *source_time_base : kOutputTimeBase;
  packet->pts = av_rescale_q(picture->pts, from, stream->time_base);
  // No picture is reordered, so decoding order is presentation order.
  packet->dts = packet->pts;
  // Lasts one encoder tick unless the next picture comes sooner or later.
  packet->duration = av_rescale_q(1, kOutputTimeBase, stream->time_base);
  packet->data = output->encode_buffer;
  packet->size = size;
  if (key_frame) packet->flags |= AV_PKT_FLAG_KEY;

  int written = av_write_frame(output->format_context, packet);
  av_packet_unref(packet);  // the buffer stays with the output
  // The muxer does not always pass on a failed write of its I/O buffer (a
  // full disk); the buffer keeps the error, and closing the file names it.
  const AVIOContext *io = output->format_context->pb;
  if (written == 0 && io != nullptr && io->error < 0) written = io->error;
  if (written != 0) {
    log_err(log, "Frame %lld could not be written: %s", static_cast<long long>(picture->pts),
            error_text(written).c_str());
    return 1;
  }
  output->frames_written++;
  return 0;
}

int32_t encode_and_write_rgb(OutputData *output, const uint8_t *pixels, int32_t width,
                             int32_t height, int64_t *timestamp_ms) {
  const LogCallback log = output != nullptr ? output->log_callback : nullptr;
  if (output == nullptr || pixels == nullptr || timestamp_ms == nullptr) {
    log_err(log, "Encoding frame failed: no %s",
            output == nullptr   ? "output"
            : pixels == nullptr ? "pixels"
                                : "timestamp");
    return 1;
  }
  AVFrame *rgb = av_frame_alloc();
  if (rgb == nullptr) {
    log_err(log, "Couldn't allocate the storage frame");
    return 1;
  }
  // The caller's pixels are only read (the scaler reads its source).
  av_image_fill_arrays(rgb->data, rgb->linesize, const_cast<uint8_t *>(pixels), AV_PIX_FMT_RGB24,
                       width, height, 1);
  rgb->width = width;
  rgb->height = height;
  rgb->format = AV_PIX_FMT_RGB24;

  const ConversionData *conversion = rgb_conversion_for(output, width, height);
  if (conversion == nullptr) {
    log_err(log, "Couldn't initialize the conversion data");
    av_frame_free(&rgb);
    return 1;
  }
  AVFrame *picture = rgb;
  if (conversion->needs_conversion) {
    sws_scale(conversion->scale_context, rgb->data, rgb->linesize, 0, height,
              conversion->target_frame->data, conversion->target_frame->linesize);
    picture = conversion->target_frame;
  }
  // Nearest 1/30-second tick, halves upward.
  const auto ticks = static_cast<int64_t>(static_cast<double>(*timestamp_ms) / 1000.0 * 30.0 + 0.5);
  picture->pts = ticks;
  const int32_t result = encode_and_write_frame(output, picture, nullptr);
  *timestamp_ms = av_rescale_q(ticks, kOutputTimeBase, kMilliseconds);

  av_frame_free(&rgb);
  return result;
}
}
