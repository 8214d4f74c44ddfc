// Decoding an input's video packets, and the presentation time of each
// decoded picture.
//
// Every decoding path (the read thread, the file reader, clips) goes through
// decode_pictures: one send/receive loop, called for each packet and with a
// null packet to drain the decoder at the end.
extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

#include "internal.h"

namespace {

// A picture whose size or format differs from the one the input was opened
// with cannot go into buffers sized for that.
bool picture_fits(const InputData *input, const AVFrame *picture) {
  return picture->width == input->width && picture->height == input->height &&
         picture->format == input->pix_fmt;
}

// Hands every picture the decoder has ready to `sink`.
int receive_pictures(InputData *input, PictureSink sink, void *context) {
  AVFrame *picture = input->decoded_frame;
  for (;;) {
    const int received = avcodec_receive_frame(input->codec_context, picture);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
    if (received < 0) return received;
    const int result =
        picture_fits(input, picture) ? sink(context, picture) : AVERROR_INPUT_CHANGED;
    av_frame_unref(picture);
    if (result != 0) return result;
  }
}

int64_t saturated_add(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

int64_t saturated_sub(int64_t a, int64_t b) {
  int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference)) return b < 0 ? INT64_MAX : INT64_MIN;
  return difference;
}

// One frame interval in `time_base`, from the stream's stated frame rate
// (25 per second when it states none); at least one tick.
int64_t frame_step(const AVStream *stream, AVRational time_base) {
  AVRational rate = stream != nullptr ? stream->avg_frame_rate : AVRational{0, 1};
  if (rate.num <= 0 || rate.den <= 0) rate = stream != nullptr ? stream->r_frame_rate : rate;
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  const int64_t step = av_rescale_q(1, av_inv_q(rate), time_base);
  return step > 0 ? step : 1;
}

}  // namespace

extern "C" {

int decode_pictures(InputData *input, const AVPacket *packet, PictureSink sink, void *context) {
  if (input == nullptr || input->codec_context == nullptr || input->decoded_frame == nullptr ||
      sink == nullptr) {
    return AVERROR(EINVAL);
  }
  int sent = avcodec_send_packet(input->codec_context, packet);
  if (sent == AVERROR(EAGAIN)) {
    // The decoder still holds pictures (a caller stopped half way through
    // the last packet): take them, then it accepts this packet.
    const int result = receive_pictures(input, sink, context);
    if (result != 0) return result;
    sent = avcodec_send_packet(input->codec_context, packet);
  }
  // A drain request on a decoder that is already draining: it may still hold
  // pictures a sink stopped short of.
  if (sent == AVERROR_EOF && packet == nullptr) return receive_pictures(input, sink, context);
  if (sent < 0) return sent;
  return receive_pictures(input, sink, context);
}

int read_video_packet(InputData *input, AVPacket *packet) {
  for (;;) {
    const int result = av_read_frame(input->format_context, packet);
    if (result < 0 || packet->stream_index == input->stream_index) return result;
    av_packet_unref(packet);
  }
}

int decode_next(PacketReader *reader, PictureSink sink, void *context) {
  if (reader->read_result == 0) {
    const int read = read_video_packet(reader->input, reader->packet);
    if (read < 0) reader->read_result = read;
  }
  const AVPacket *packet = reader->read_result == 0 ? reader->packet : nullptr;
  const int result = decode_pictures(reader->input, packet, sink, context);
  av_packet_unref(reader->packet);
  return result;
}

int seek_video(InputData *input, int64_t target) {
  const int result =
      av_seek_frame(input->format_context, input->stream_index, target, AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(input->codec_context);
  return result;
}

void start_picture_clock(PictureClock *clock, const InputData *input) {
  const AVStream *stream =
      input != nullptr && input->format_context != nullptr && input->stream_index >= 0
          ? input->format_context->streams[input->stream_index]
          : nullptr;
  clock->time_base = stream != nullptr ? stream->time_base : AVRational{1, 1000};
  if (clock->time_base.num <= 0 || clock->time_base.den <= 0)
    clock->time_base = AVRational{1, 1000};
  clock->step = frame_step(stream, clock->time_base);
  clock->origin =
      stream != nullptr && stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  clock->last = AV_NOPTS_VALUE;
}

int64_t picture_time(PictureClock *clock, const AVFrame *picture) {
  int64_t time = picture->best_effort_timestamp;
  if (time == AV_NOPTS_VALUE) time = picture->pts;
  if (time == AV_NOPTS_VALUE) {
    time = clock->last == AV_NOPTS_VALUE ? clock->origin : saturated_add(clock->last, clock->step);
  }
  clock->last = time;
  return time;
}

int64_t picture_time_us(const PictureClock *clock, int64_t time) {
  const int64_t offset = saturated_sub(time, clock->origin);
  // av_rescale_q gives INT64_MIN when the result does not fit; keep the sign.
  const int64_t us = av_rescale_q(offset, clock->time_base, AVRational{1, 1000000});
  if (us == INT64_MIN && offset > 0) return INT64_MAX;
  return us;
}

// The adapter for callers that take one picture per packet: the picture is
// copied into input->frame (bound to input->buffer).
struct OnePicture {
  InputData *input;
  bool taken;
};

static int copy_into_input_frame(void *context, AVFrame *decoded) {
  auto *one = static_cast<OnePicture *>(context);
  const InputData *input = one->input;
  AVFrame *picture = input->frame;
  av_image_copy(picture->data, picture->linesize, const_cast<const uint8_t **>(decoded->data),
                decoded->linesize, static_cast<AVPixelFormat>(input->pix_fmt), input->width,
                input->height);
  picture->pts = decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp
                                                                  : decoded->pts;
  picture->key_frame = decoded->key_frame;
  picture->pict_type = decoded->pict_type;
  one->taken = true;
  return 0;
}

int decode_video_packet(InputData *input, const AVPacket *packet) {
  if (input == nullptr || input->frame == nullptr) return AVERROR(EINVAL);
  OnePicture one{input, false};
  const int result = decode_pictures(input, packet, copy_into_input_frame, &one);
  if (result < 0) return result;
  return one.taken ? 1 : 0;
}

}  // extern "C"
