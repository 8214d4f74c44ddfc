// Opening a source (URL, file or local camera) into an InputData, and
// releasing it. decode.cpp decodes its video stream.
#include <stdlib.h>

#include <string>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/time.h>
}

#include "internal.h"

namespace {

// Releases what an InputData holds, in reverse order of acquisition.
void release_input(InputData *input) {
  if (input->codec_context != nullptr) {
    pthread_mutex_lock(&AVCODEC_MUTEX);
    avcodec_free_context(&input->codec_context);
    pthread_mutex_unlock(&AVCODEC_MUTEX);
  }
  if (input->format_context != nullptr) avformat_close_input(&input->format_context);
  av_freep(&input->buffer);
  av_frame_free(&input->frame);
  av_frame_free(&input->decoded_frame);
  free(input);
}

InputData *fail_input(InputData *input, LogCallback log, const char *message) {
  log_err(log, "%s", message);
  release_input(input);
  return nullptr;
}

// "Couldn't open <masked source>", then what FFmpeg or the system said:
// "No such file or directory", "Connection refused", "Server returned 401
// Unauthorized (authorization failed)", ...
void log_open_failure(LogCallback log, const char *source, const std::string &reason) {
  char *masked = mask_url_credentials(source);
  if (masked != nullptr) {
    log_err(log, "Couldn't open %s: %s", masked, reason.c_str());
    free(masked);
  } else {
    log_err(log, "Couldn't open input.");
  }
}

// What went wrong in an opening step that gave `result`: a source that did
// not answer in time is said so, not as the interruption that ended the wait.
std::string opening_failure(InputData *input, int result) {
  if (result == AVERROR_EXIT && input_interrupted(input))
    return "no answer within " + std::to_string(kInputOpenTimeoutUs / 1000000) + " s";
  return error_text(result);
}

// What a source without a video stream holds instead: "no video stream;
// its streams: audio, data", or "no video stream; it has no streams".
std::string without_video(const AVFormatContext *format) {
  std::string kinds;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const char *kind = av_get_media_type_string(format->streams[i]->codecpar->codec_type);
    kinds += (kinds.empty() ? "" : ", ") + std::string(kind != nullptr ? kind : "unknown");
  }
  return kinds.empty() ? "no video stream; it has no streams"
                       : "no video stream; its streams: " + kinds;
}

// Opens the first video stream's decoder into input->codec_context. Returns
// the failure's message (the fixed text, ": ", what went wrong), or "".
std::string open_video_decoder(InputData *input) {
  AVFormatContext *format = input->format_context;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream *stream = format->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;

    pthread_mutex_lock(&AVCODEC_MUTEX);
    const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext *context = decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr;
    int result = context == nullptr ? AVERROR(ENOMEM)
                                    : avcodec_parameters_to_context(context, stream->codecpar);
    if (result >= 0) {
      context->pkt_timebase = stream->time_base;
      result = avcodec_open2(context, decoder, nullptr);
    }
    if (result < 0) avcodec_free_context(&context);  // not kept, so never closed later
    pthread_mutex_unlock(&AVCODEC_MUTEX);

    if (decoder == nullptr) {
      const char *codec = avcodec_get_name(stream->codecpar->codec_id);
      return std::string("Couldn't open the input codec: no decoder for ") + codec;
    }
    if (result < 0) return "Couldn't open the input codec: " + error_text(result);
    input->codec_context = context;
    input->stream_index = static_cast<int32_t>(i);
    return "";  // later streams are not looked at
  }
  return "No codec context was created: " + without_video(format);
}

// Demuxer, stream information and decoder of a URL or path. Returns false
// after logging.
bool open_source(InputData *input, const char *source, LogCallback log) {
  if (source == nullptr) {
    log_err(log, "Couldn't open input.");
    return false;
  }
  quiet_ffmpeg_log();
  // One deadline for the whole opening, so a peer that accepts and never
  // answers (or stalls half way) cannot hang the host.
  input->io_deadline_us = av_gettime_relative() + kInputOpenTimeoutUs;
  const AVInputFormat *forced = probe_mjpeg_format(source, input);

  input->format_context = avformat_alloc_context();
  if (input->format_context == nullptr) {
    log_open_failure(log, source, error_text(AVERROR(ENOMEM)));
    return false;
  }
  input->format_context->interrupt_callback = {input_interrupted, input};
  // On failure avformat_open_input frees the context and nulls the pointer.
  const int opened = avformat_open_input(&input->format_context, source, forced, nullptr);
  if (opened != 0) {
    log_open_failure(log, source, opening_failure(input, opened));
    return false;
  }

  // Not under AVCODEC_MUTEX: probing reads from this source alone and FFmpeg
  // keeps its state per input, so one camera stalled here (until its own
  // deadline) must not hold up every other source being opened. The lock
  // stays where it is needed, around the decoder's lookup, open and close,
  // which do no I/O: the deadline therefore counts only this source's reads,
  // never time spent waiting for the lock.
  const int probed = avformat_find_stream_info(input->format_context, nullptr);
  if (probed < 0) {
    log_err(log, "Couldn't find the input stream information: %s",
            opening_failure(input, probed).c_str());
    return false;
  }

  const std::string failure = open_video_decoder(input);
  if (!failure.empty()) {
    log_err(log, "%s", failure.c_str());
    return false;
  }
  input->width = input->codec_context->width;
  input->height = input->codec_context->height;
  input->pix_fmt = input->codec_context->pix_fmt;
  return true;
}

void keep_buffer(void *, uint8_t *) {}

}  // namespace

extern "C" {

int input_interrupted(void *opaque) {
  const auto *input = static_cast<const InputData *>(opaque);
  if (input == nullptr) return 0;
  const int32_t *stop_flag = input->io_stop_flag;
  if (stop_flag != nullptr && __atomic_load_n(stop_flag, __ATOMIC_ACQUIRE) == 0) return 1;
  const int64_t deadline = __atomic_load_n(&input->io_deadline_us, __ATOMIC_RELAXED);
  return deadline != 0 && av_gettime_relative() > deadline;
}

int picture_buffer_size(int32_t pix_fmt, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return AVERROR(EINVAL);
  return av_image_get_buffer_size(static_cast<AVPixelFormat>(pix_fmt), width, height + 1, 1);
}

int bind_picture_buffer(AVFrame *frame, uint8_t *buffer, int32_t pix_fmt, int32_t width,
                        int32_t height) {
  const auto format = static_cast<AVPixelFormat>(pix_fmt);
  const int size =
      av_image_fill_arrays(frame->data, frame->linesize, buffer, format, width, height, 1);
  if (size < 0) return size;
  frame->width = width;
  frame->height = height;
  frame->format = pix_fmt;
  av_buffer_unref(&frame->buf[0]);
  frame->buf[0] = av_buffer_create(buffer, size, keep_buffer, nullptr, 0);
  return frame->buf[0] != nullptr ? 0 : AVERROR(ENOMEM);
}

int alloc_picture_buffer(AVFrame *frame, uint8_t **buffer, int32_t pix_fmt, int32_t width,
                         int32_t height) {
  const int size = picture_buffer_size(pix_fmt, width, height);
  *buffer = size > 0 ? static_cast<uint8_t *>(av_malloc(size)) : nullptr;
  if (*buffer == nullptr) return size < 0 ? size : AVERROR(ENOMEM);
  return bind_picture_buffer(frame, *buffer, pix_fmt, width, height);
}

InputData *alloc_input_data(const char *source, ClkCamera *camera, int32_t camera_index,
                            LogCallback log) {
  auto *input = static_cast<InputData *>(calloc(1, sizeof(InputData)));
  if (input == nullptr) {
    log_err(log, "Couldn't allocate InputData");
    return nullptr;
  }
  input->stream_index = -1;

  if (camera == nullptr) {
    if (!open_source(input, source, log)) {
      release_input(input);
      return nullptr;
    }
  } else {
    input->width = clkGetWidth(camera, camera_index);
    input->height = clkGetHeight(camera, camera_index);
    input->pix_fmt = clkGetPixelFormat();
  }

  input->frame = av_frame_alloc();
  input->decoded_frame = av_frame_alloc();
  if (input->frame == nullptr || input->decoded_frame == nullptr) {
    return fail_input(input, log, "Couldn't allocate the input frame");
  }
  if (alloc_picture_buffer(input->frame, &input->buffer, input->pix_fmt, input->width,
                           input->height) < 0) {
    return fail_input(input, log, "Couldn't initialize the frame buffer");
  }
  // Opening is over: reads from now on wait as long as the source needs.
  input->io_deadline_us = 0;
  return input;
}

void free_input_data(InputData **input) {
  if (input == nullptr || *input == nullptr) return;
  release_input(*input);
  *input = nullptr;
}
}
