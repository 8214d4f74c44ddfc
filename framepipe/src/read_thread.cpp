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
//    system call with EINTR, after which FFmpeg checks the callback;
//  - a file's picture waiting for its presentation time sleeps in slices of
//    10 ms and tests the flag between them (and after EINTR).
// The handler only stores to a lock-free 32-bit flag through a pointer kept
// in initial-exec TLS, which is async-signal-safe. quit_read_thread then joins.
#include <signal.h>
#include <string.h>
#include <unistd.h>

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

// Files play in real time. A file decodes far faster than it plays, and the
// warm-up and pacing below are made for sources that deliver at their own
// pace: read flat out, a file would end before its first gap of 10 ms and
// deliver nothing. So each picture of a file waits, on the stream's wall
// clock, until its presentation time after the first picture; from there on
// it is treated exactly as a camera's picture taken at that moment.
//
// A source is a file when FFmpeg reads it through its "file" protocol and can
// seek in it: a regular file. Network streams, pipes, FIFOs and devices are
// live and are read as fast as they deliver.
constexpr int64_t kMaxMediaStepUs = 10 * 1000 * 1000;
constexpr useconds_t kWaitSliceUs = 10000;  // a stop is seen within this
constexpr int kStopped = 1;                 // picture sink: a stop request came

struct Playback {
  StreamData *stream;
  bool real_time;         // a file: pictures wait for their presentation time
  PictureClock clock;     // the pictures' timestamps (real_time only)
  bool anchored = false;  // anchor_* hold the schedule's start
  int64_t anchor_wall_us = 0;
  int64_t anchor_media_us = 0;
  int64_t last_media_us = 0;
};

bool is_file_source(const InputData *input) {
  const AVFormatContext *format = input->format_context;
  if (format == nullptr || format->pb == nullptr || format->url == nullptr ||
      (format->iformat->flags & AVFMT_NOFILE) != 0)
    return false;
  const char *protocol = avio_find_protocol_name(format->url);
  return protocol != nullptr && strcmp(protocol, "file") == 0 &&
         (format->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
}

int64_t wall_us(WallTime time) { return int64_t{time.sec} * 1000000 + time.usec; }

// Sets *now to the time the picture is taken at: at once for live sources;
// for a file, once the wall clock has reached the picture's presentation
// time on the schedule. Timestamps that go backwards or leap ahead by more
// than kMaxMediaStepUs (a cut in the file, or nonsense) play at once and
// restart the schedule. Returns false when a stop request came while waiting.
bool wait_for_presentation(Playback *playback, const AVFrame *picture, WallTime *now) {
  *now = wall_clock_now();
  if (!playback->real_time) return true;
  const int64_t media_us =
      picture_time_us(&playback->clock, picture_time(&playback->clock, picture));
  int64_t step = 0;
  const bool continuous = playback->anchored &&
                          !__builtin_sub_overflow(media_us, playback->last_media_us, &step) &&
                          step >= 0 && step <= kMaxMediaStepUs;
  playback->last_media_us = media_us;
  if (!continuous) {
    playback->anchored = true;
    playback->anchor_wall_us = wall_us(*now);
    playback->anchor_media_us = media_us;
    return true;
  }
  const int64_t due = playback->anchor_wall_us + (media_us - playback->anchor_media_us);
  for (;;) {
    const int64_t remaining = due - wall_us(*now);
    if (remaining <= 0) return true;
    if (!load_flag(&playback->stream->running)) return false;
    usleep(static_cast<useconds_t>(remaining < kWaitSliceUs ? remaining : kWaitSliceUs));
    *now = wall_clock_now();
  }
}

// Picture sink of decode_thread: real-time wait (files), warm-up, source
// rate, then the ring if the picture is due. After a stop request nothing
// more goes into the ring (the decoder may still be drained of pictures).
int take_decoded_picture(void *context, AVFrame *picture) {
  auto *playback = static_cast<Playback *>(context);
  StreamData *stream = playback->stream;
  WallTime now{};
  if (!load_flag(&stream->running) || !wait_for_presentation(playback, picture, &now))
    return kStopped;
  if (!pass_warm_up(stream, now.ms())) return 0;
  update_source_rate(stream, now.ms());
  if (admission_due(stream, now.ms())) admit_copy(stream, now, picture);
  return 0;
}

// Decodes the next packet (once reading has ended: drains the decoder).
// False when the thread must end; a failure has been logged. A read broken
// off by a stop request is not an error of the source; otherwise the decoder
// first gives out the pictures it still holds.
bool decode_step(Playback *playback, PacketReader *reader) {
  StreamData *stream = playback->stream;
  const int result = decode_next(reader, take_decoded_picture, playback);
  if (result == AVERROR_INPUT_CHANGED) {
    log_warn(stream->log_callback, "Stream format changed; exiting");
    return false;
  }
  if (result != 0) {
    if (result != kStopped) log_err(stream->log_callback, "Error decoding from stream: %d", result);
    return false;
  }
  if (reader->read_result == 0) return true;
  if (load_flag(&stream->running)) {
    // The end of the source keeps its plain message (hosts know its code);
    // any other read error says what went wrong.
    const int error = reader->read_result;
    if (error == AVERROR_EOF)
      log_err(stream->log_callback, "Error reading from stream: %d", error);
    else
      log_err(stream->log_callback, "Error reading from stream: %d (%s)", error,
              error_text(error).c_str());
  }
  return false;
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
  Playback playback{stream, is_file_source(input), {}};
  start_picture_clock(&playback.clock, input);
  AVPacket *packet = av_packet_alloc();
  if (!packet) log_err(stream->log_callback, "Error reading from stream: %d", AVERROR(ENOMEM));
  PacketReader reader{input, packet, 0};
  while (packet && load_flag(&stream->running)) {
    if (!decode_step(&playback, &reader)) break;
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
