// Reading a video file picture by picture for analysis: every picture (or
// every Nth) in presentation order, as fast as it decodes, as packed RGB at a
// processing size, with its time after the start of the file.
//
// The decoder hands pictures to decode_pictures' sink, possibly several for
// one packet (at the end above all); the sink moves the ones to deliver into
// a small queue of picture holders without copying, and read_file_picture
// converts them one by one (4:2:0 pictures are scaled first, then turned
// into RGB at the small size). Pictures that are not delivered are never
// converted. The holders, the scaled and RGB pictures and the packet exist
// from alloc_file_reader on: nothing is allocated per picture.
#include <stdlib.h>

#include <new>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/parseutils.h>
}

#include "stream_internal.h"

namespace {

constexpr int kQueuedPictures = 16;
constexpr int kQueueFull = 1;  // picture sink: the queue is full, stop for now
constexpr int kPastEnd = 2;    // picture sink: a picture lies after end_ms

}  // namespace

struct FileReaderState {
  LogCallback log;
  InputData *input;     // owned: the opened file
  AVPacket *packet;     // owned, reused for every packet
  PacketReader reader;  // reads `input` through `packet`
  SwsContext *scaler;   // owned: file pictures to RGB24 (or to `sized`) at the reader's size
  SwsContext *to_rgb;   // owned, or null: `sized` to RGB24, same size
  uint8_t *sized[4];    // owned (sized[0]) when to_rgb is set: the picture scaled, still YUV
  int sized_linesize[4];
  uint8_t *rgb[4];  // owned (rgb[0]): the delivered picture
  int rgb_linesize[4];
  PictureClock clock;  // the pictures' times
  int32_t every;
  int64_t start_us, end_us;         // the range, in us after the start; end_us -1: none
  int64_t next_index;               // index the next picture in the range gets
  AVFrame *queue[kQueuedPictures];  // owned holders of pictures to deliver
  int64_t queue_time_ms[kQueuedPictures];
  int64_t queue_index[kQueuedPictures];
  int queued;     // holders in use, from 0
  int next;       // the next holder to deliver
  bool draining;  // the file is read (reader.read_result < 0); the decoder
                  // gives out the rest
  bool finished;  // nothing more will come
  bool failed;    // ended by a logged failure
};

namespace {

int64_t round_us_to_ms(int64_t us) {
  if (us >= 0) return us / 1000 + (us % 1000 >= 500 ? 1 : 0);
  return -round_us_to_ms(us == INT64_MIN ? INT64_MAX : -us);
}

// Picture sink: keeps the pictures of the range that the stride picks.
int queue_picture(void *context, AVFrame *picture) {
  auto *state = static_cast<FileReaderState *>(context);
  const int64_t us = picture_time_us(&state->clock, picture_time(&state->clock, picture));
  if (us < state->start_us) return 0;
  if (state->end_us >= 0 && us > state->end_us) return kPastEnd;
  const int64_t index = state->next_index++;
  if (index % state->every != 0) return 0;
  const int slot = state->queued++;
  av_frame_move_ref(state->queue[slot], picture);
  state->queue_time_ms[slot] = round_us_to_ms(us);
  state->queue_index[slot] = index;
  return state->queued == kQueuedPictures ? kQueueFull : 0;
}

void release_state(FileReaderState *state) {
  if (state == nullptr) return;
  for (AVFrame *&holder : state->queue) av_frame_free(&holder);
  av_freep(&state->rgb[0]);
  av_freep(&state->sized[0]);
  sws_freeContext(state->to_rgb);
  sws_freeContext(state->scaler);
  av_packet_free(&state->packet);
  free_input_data(&state->input);
  delete state;
}

bool is_planar_yuv420(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

const AVStream *video_stream(const InputData *input) {
  return input->format_context->streams[input->stream_index];
}

int64_t duration_ms(const InputData *input) {
  const AVFormatContext *format = input->format_context;
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    return av_rescale_q(format->duration, AV_TIME_BASE_Q, kMilliseconds);
  const AVStream *stream = video_stream(input);
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    return av_rescale_q(stream->duration, stream->time_base, kMilliseconds);
  return -1;
}

double frame_rate(const AVStream *stream) {
  if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
    return av_q2d(stream->avg_frame_rate);
  if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
    return av_q2d(stream->r_frame_rate);
  return 0;
}

// The "creation_time" tag (ISO 8601) as ms since 1970, or -1.
int64_t creation_time_ms(const InputData *input) {
  const AVDictionaryEntry *tag =
      av_dict_get(input->format_context->metadata, "creation_time", nullptr, 0);
  if (tag == nullptr) tag = av_dict_get(video_stream(input)->metadata, "creation_time", nullptr, 0);
  int64_t us = 0;
  if (tag == nullptr || av_parse_time(&us, tag->value, 0) < 0 || us <= 0) return -1;
  return us / 1000;
}

// Everything but the input, once it is open. False after logging.
bool prepare_state(FileReaderState *state, FileReader *reader, LogCallback log) {
  const InputData *input = state->input;
  state->packet = av_packet_alloc();
  state->reader = PacketReader{state->input, state->packet, 0};
  bool holders = true;
  for (AVFrame *&holder : state->queue) {
    holder = av_frame_alloc();
    holders = holders && holder != nullptr;
  }
  if (state->packet == nullptr || !holders ||
      av_image_alloc(state->rgb, state->rgb_linesize, reader->width, reader->height,
                     AV_PIX_FMT_RGB24, 1) < 0) {
    log_err(log, "Couldn't allocate the file reader's pictures");
    return false;
  }
  const auto source_format = static_cast<AVPixelFormat>(input->pix_fmt);
  const bool resized = input->width != reader->width || input->height != reader->height;
  if (resized && is_planar_yuv420(source_format)) {
    // Scaling 4:2:0 to 4:2:0 and then converting at the small size costs
    // about half of scaling straight to packed RGB, which has no wide path.
    if (av_image_alloc(state->sized, state->sized_linesize, reader->width, reader->height,
                       source_format, 32) < 0) {
      log_err(log, "Couldn't allocate the file reader's pictures");
      return false;
    }
    state->scaler =
        sws_getContext(input->width, input->height, source_format, reader->width, reader->height,
                       source_format, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    state->to_rgb =
        sws_getContext(reader->width, reader->height, source_format, reader->width, reader->height,
                       AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  } else {
    state->scaler =
        sws_getContext(input->width, input->height, source_format, reader->width, reader->height,
                       AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  }
  if (state->scaler == nullptr || (state->sized[0] != nullptr && state->to_rgb == nullptr)) {
    log_err(log, "Couldn't initialize the file reader's conversion context");
    return false;
  }
  return true;
}

// Decodes until the queue holds a picture or nothing more will come.
void fill_queue(FileReaderState *state) {
  while (state->queued == 0 && !state->finished) {
    const int result = decode_next(&state->reader, queue_picture, state);
    if (state->reader.read_result < 0 && !state->draining) {
      // The file is read; the decoder gives out the rest from here on.
      if (state->reader.read_result != AVERROR_EOF) {
        log_err(state->log, "Error reading from file: %d (%s)", state->reader.read_result,
                error_text(state->reader.read_result).c_str());
        state->failed = true;
      }
      state->draining = true;
    }
    if (result == kPastEnd || (result == 0 && state->draining)) {
      state->finished = true;  // past the range, or drained to the last picture
    } else if (result == AVERROR_INPUT_CHANGED) {
      log_err(state->log, "Stream format changed; exiting");
      state->failed = state->finished = true;
    } else if (result < 0) {
      // One damaged packet loses its picture, not the rest of the file.
      log_warn(state->log, "Error decoding from file: %d (%s)", result, error_text(result).c_str());
      if (state->draining) state->finished = true;
    }
  }
}

}  // namespace

extern "C" {

FileReader *alloc_file_reader(const char *path, int32_t width, int32_t height, int32_t every,
                              int64_t start_ms, int64_t end_ms, LogCallback log) {
  quiet_ffmpeg_log();
  if (path == nullptr || width <= 0 || height <= 0 || every < 1 || start_ms < 0 ||
      start_ms > INT64_MAX / 1000 || end_ms < -1 || end_ms > INT64_MAX / 1000 ||
      (end_ms >= 0 && end_ms < start_ms)) {
    log_err(log, "Unsupported file reader request: size %dx%d, every %d, range %lld..%lld ms",
            width, height, every, static_cast<long long>(start_ms), static_cast<long long>(end_ms));
    return nullptr;
  }
  auto *reader = static_cast<FileReader *>(calloc(1, sizeof(FileReader)));
  auto *state = new (std::nothrow) FileReaderState{};
  if (reader == nullptr || state == nullptr) {
    log_err(log, "Couldn't allocate the file reader");
    free(reader);
    delete state;
    return nullptr;
  }
  reader->state = state;
  state->log = log;
  state->every = every;
  state->start_us = start_ms * 1000;
  state->end_us = end_ms < 0 ? -1 : end_ms * 1000;
  state->input = alloc_input_data(path, nullptr, 0, log);
  if (state->input == nullptr) {
    free_file_reader(&reader);
    return nullptr;
  }
  const InputData *input = state->input;
  const AVStream *stream = video_stream(input);
  reader->source_width = input->width;
  reader->source_height = input->height;
  fit_size(input->width, input->height, width, height, &reader->width, &reader->height);
  reader->duration_ms = duration_ms(input);
  reader->frame_count = stream->nb_frames > 0 ? stream->nb_frames : -1;
  reader->frame_rate = frame_rate(stream);
  reader->start_wall_ms = creation_time_ms(input);
  start_picture_clock(&state->clock, input);
  if (!prepare_state(state, reader, log)) {
    free_file_reader(&reader);
    return nullptr;
  }
  // From the key frame at or before the start: pictures before the start are
  // decoded and passed over. A failed seek reads from the beginning instead.
  if (state->start_us > 0)
    seek_video(state->input, state->clock.origin +
                                 av_rescale_q(state->start_us, AV_TIME_BASE_Q, stream->time_base));
  return reader;
}

int32_t read_file_picture(FileReader *reader, FilePicture *picture) {
  if (picture != nullptr) *picture = FilePicture{};
  if (reader == nullptr || reader->state == nullptr || picture == nullptr) return -1;
  FileReaderState *state = reader->state;
  if (state->next == state->queued) {
    state->queued = state->next = 0;
    fill_queue(state);
    if (state->queued == 0) return state->failed ? -1 : 0;
  }
  AVFrame *frame = state->queue[state->next];
  if (state->to_rgb != nullptr) {
    sws_scale(state->scaler, frame->data, frame->linesize, 0, frame->height, state->sized,
              state->sized_linesize);
    sws_scale(state->to_rgb, state->sized, state->sized_linesize, 0, reader->height, state->rgb,
              state->rgb_linesize);
  } else {
    sws_scale(state->scaler, frame->data, frame->linesize, 0, frame->height, state->rgb,
              state->rgb_linesize);
  }
  picture->picture = state->rgb[0];
  picture->width = reader->width;
  picture->height = reader->height;
  picture->time_ms = state->queue_time_ms[state->next];
  picture->index = state->queue_index[state->next];
  av_frame_unref(frame);
  state->next++;
  return 1;
}

void free_file_reader(FileReader **reader) {
  if (reader == nullptr || *reader == nullptr) return;
  release_state((*reader)->state);
  free(*reader);
  *reader = nullptr;
}

}  // extern "C"
