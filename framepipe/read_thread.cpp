// Read threads: decode_thread for sources FFmpeg opens, camera_thread for
// local cameras. Both feed the ring through ring.cpp.
//
// Stopping. A thread must never be ended at an arbitrary point: it could be
// holding ring_mutex, the heap lock or a lock inside FFmpeg, and the host
// would hang on the next call. So a read thread only ever ends by returning
// from its loop, and a stop request (quit_read_thread clearing `running`, or
// SIGUSR1 delivered to the thread) only clears the stream's `running` flag:
//  - the loop tests `running` at its head, where no lock is held;
//  - blocking FFmpeg I/O polls the input's interrupt callback, which reads
//    the same flag (InputData.io_stop_flag), and unwinds normally;
//  - SIGUSR1 is installed without SA_RESTART, so it also breaks a blocking
//    system call with EINTR, after which FFmpeg checks the callback.
// The handler only stores to a lock-free 32-bit flag through a pointer kept
// in initial-exec TLS, which is async-signal-safe. quit_read_thread then joins.
#include <signal.h>
#include <string.h>

#include "stream_internal.h"

namespace {

constexpr int kCameraWarmUpPictures = 5;

// The `running` flag of the stream read by this thread; null elsewhere.
__attribute__((tls_model("initial-exec"))) thread_local int32_t *thread_stop_flag = nullptr;

void on_stop_signal(int) {
  int32_t *flag = thread_stop_flag;
  if (flag) __atomic_store_n(flag, 0, __ATOMIC_RELEASE);
}

void begin_read_thread(StreamData *stream) {
  thread_stop_flag = &stream->running;
  install_stop_handler();
}

void end_read_thread(StreamData *stream) {
  thread_stop_flag = nullptr;
  store_flag(&stream->running, 0);
  store_flag(&stream->thread_running, 0);
}

bool format_changed(const InputData *input, const AVFrame *picture) {
  const AVCodecContext *codec = input->codec_context;
  return codec->width != input->width || codec->height != input->height ||
         codec->pix_fmt != input->pix_fmt || picture->width != input->width ||
         picture->height != input->height || picture->format != input->pix_fmt;
}

// One decoded picture: warm-up, source rate, then the ring if it is due.
bool take_decoded_picture(StreamData *stream, const AVFrame *picture) {
  if (format_changed(stream->input, picture)) {
    log_warn(stream->log_callback, "Stream format changed; exiting");
    return false;
  }
  const WallTime now = wall_clock_now();
  if (!pass_warm_up(stream, now.ms())) return true;
  update_source_rate(stream, now.ms());
  if (admission_due(stream, now.ms())) admit_copy(stream, now, picture);
  return true;
}

// Feeds one packet to the decoder and takes every picture it gives back.
bool decode_packet(StreamData *stream, const AVPacket *packet) {
  InputData *input = stream->input;
  int result = avcodec_send_packet(input->codec_context, packet);
  if (result < 0) {
    log_err(stream->log_callback, "Error decoding from stream: %d", result);
    return false;
  }
  // Pictures come out in the decoder's own buffers; the ring copies them.
  AVFrame *decoded = input->decoded_frame ? input->decoded_frame : input->frame;
  for (;;) {
    result = avcodec_receive_frame(input->codec_context, decoded);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) {
      log_err(stream->log_callback, "Error decoding from stream: %d", result);
      return false;
    }
    const bool go_on = take_decoded_picture(stream, decoded);
    av_frame_unref(decoded);
    if (!go_on) return false;
  }
}

}  // namespace

void install_stop_handler(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGUSR1, &action, nullptr);
}

void *decode_thread(void *arg) {
  auto *stream = static_cast<StreamData *>(arg);
  begin_read_thread(stream);
  InputData *input = stream->input;
  AVPacket *packet = av_packet_alloc();
  if (!packet) log_err(stream->log_callback, "Error reading from stream: %d", AVERROR(ENOMEM));
  while (packet && load_flag(&stream->running)) {
    const int result = av_read_frame(input->format_context, packet);
    if (result < 0) {
      // A read broken off by a stop request is not an error of the source.
      if (load_flag(&stream->running))
        log_err(stream->log_callback, "Error reading from stream: %d", result);
      break;
    }
    const bool go_on = packet->stream_index != input->stream_index || decode_packet(stream, packet);
    av_packet_unref(packet);
    if (!go_on) break;
  }
  av_packet_free(&packet);
  end_read_thread(stream);
  return nullptr;
}

void *camera_thread(void *arg) {
  auto *stream = static_cast<StreamData *>(arg);
  begin_read_thread(stream);
  InputData *input = stream->input;
  int discarded = 0;
  while (load_flag(&stream->running)) {
    if (!clkGetPixels(stream->camera, stream->camera_index, input->frame->data[0], 1, 1)) {
      log_warn(stream->log_callback, "Timeout getting data from webcam");
      continue;
    }
    const WallTime now = wall_clock_now();
    if (discarded < kCameraWarmUpPictures) {
      ++discarded;
      stream->last_source_ms = now.ms();
      continue;
    }
    update_source_rate(stream, now.ms());
    if (admission_due(stream, now.ms())) admit_exchange(stream, now, &input->frame);
  }
  end_read_thread(stream);
  return nullptr;
}
