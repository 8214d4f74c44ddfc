// Stream record: set-up in a fixed order, release in reverse, and the stop
// protocol of the read thread.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include "stream_internal.h"

namespace {

// Boxes for the two scaled pictures besides the output: the processing picture always fits
// 320x240, and the mmap picture fits 640x480 only when the requested size is larger than 320x240.
constexpr int32_t kProcBoxWidth = 320, kProcBoxHeight = 240;
constexpr int32_t kMmapBoxWidth = 640, kMmapBoxHeight = 480;
// 100 steps of 10 ms each give the read thread one second to see `running` cleared before it is
// signalled.
constexpr int kGraceSteps = 100;  // x 10 ms: one second
constexpr useconds_t kGraceStepUs = 10000;

// A picture holder bound to its own buffer of one picture plus a spare row.
// Every holder of a stream has the same layout, so holders can be exchanged.
bool alloc_holder(const InputData *input, AVFrame **holder, uint8_t **buffer, LogCallback log,
                  const char *frame_message, const char *buffer_message) {
  *holder = av_frame_alloc();
  // On either failure the holder or buffer already made stays in the record, and free_stream_data
  // releases it.
  if (!*holder) {
    log_err(log, "%s", frame_message);
    return false;
  }
  if (alloc_picture_buffer(*holder, buffer, input->pix_fmt, input->width, input->height) < 0) {
    log_err(log, "%s", buffer_message);
    return false;
  }
  return true;
}

bool alloc_ring(StreamData *stream) {
  // The ring starts empty; each slot still gets its holder here, so admitting a picture later
  // never allocates.
  stream->ring_count = 0;
  stream->ring_head = 0;
  for (RingSlot &slot : stream->ring) {
    if (!alloc_holder(stream->input, &slot.picture, &slot.buffer, stream->log_callback,
                      "Couldn't allocate the storage frame",
                      "Couldn't initialize the storage frame buffer"))
      return false;
  }
  // The spare copy gets the same input layout as the ring slots, so it can be exchanged with any
  // of them.
  return alloc_holder(stream->input, &stream->storage_copy, &stream->storage_copy_buffer,
                      stream->log_callback, "Couldn't allocate the storage frame copy",
                      "Couldn't initialize the storage frame copy buffer");
}

void fit_stream_sizes(StreamData *stream, int32_t width, int32_t height) {
  const int32_t source_width = stream->input->width, source_height = stream->input->height;
  // The output size is the requested box fitted to the source aspect ratio, so it can be smaller
  // than asked in one dimension.
  fit_size(source_width, source_height, width, height, &stream->output_width,
           &stream->output_height);
  fit_size(source_width, source_height, kProcBoxWidth, kProcBoxHeight, &stream->proc_width,
           &stream->proc_height);
  // Example: a 320x240 request keeps mmap equal to proc; 640x360 exceeds the box in width, so mmap
  // is fitted to 640x480 instead.
  if (height > kProcBoxHeight || width > kProcBoxWidth) {
    fit_size(source_width, source_height, kMmapBoxWidth, kMmapBoxHeight, &stream->mmap_width,
             &stream->mmap_height);
  } else {
    stream->mmap_width = stream->proc_width;
    stream->mmap_height = stream->proc_height;
  }
}

SwsContext *yuv_to_rgb_scaler(const StreamData *stream, int32_t width, int32_t height) {
  // The source of both scalers is the output size in YUV420P, so build_stream must set
  // output_width and output_height before creating them.
  return sws_getContext(stream->output_width, stream->output_height, AV_PIX_FMT_YUV420P, width,
                        height, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
}

// "device:<n>:<name>": resolve and set up the camera before the input opens.
bool set_up_local_camera(StreamData *stream, const char *source, const char *path_prefix,
                         int32_t width, int32_t height) {
  // Marked before the lookup, so free_stream_data checks `camera` itself before stopping a device.
  stream->local_camera = 1;
  stream->camera_index = find_local_camera(source, stream->log_callback);
  // find_local_camera gives a negative index when no camera matches; the caller then fails without
  // creating a camera object.
  if (stream->camera_index < 0) return false;
  clkSetVerbose(0);
  stream->camera = clkNew(stream->log_callback, path_prefix);
  if (!stream->camera) return false;
  return clkSetupDevice(stream->camera, stream->camera_index, width, height) != 0;
}

// `running` must still be 1 here (set by alloc_stream_record), or the thread's reads stop at once.
bool start_read_thread(StreamData *stream) {
  // A blocked read gives up as soon as `running` is cleared.
  stream->input->io_stop_flag = &stream->running;
  // Raised before the thread exists, so a stop or free issued right after creation still sees a
  // thread to stop; lowered again if creation fails.
  store_flag(&stream->thread_running, 1);
  void *(*body)(void *) = stream->local_camera ? camera_thread : decode_thread;
  if (pthread_create(&stream->read_thread, nullptr, body, stream) != 0) {
    // The zero thread id is what thread_to_join reads as "no thread", so a failed create leaves
    // nothing to join.
    stream->read_thread = pthread_t{};
    store_flag(&stream->thread_running, 0);
    log_err(stream->log_callback, "Couldn't create the read thread");
    return false;
  }
  return true;
}

StreamData *alloc_stream_record(LogCallback log, int32_t record, int32_t width, int32_t height) {
  // calloc zeroes every field, so each pointer not yet built is null when free_stream_data runs
  // after an early failure.
  auto *stream = static_cast<StreamData *>(calloc(1, sizeof(StreamData)));
  if (!stream) return nullptr;
  stream->log_callback = log;
  stream->running = 1;
  stream->record = record;
  // -1 lies below any pts that frame_pts gives, since it counts whole ticks from the start time.
  stream->last_written_pts = -1;
  stream->output_width = width;
  stream->output_height = height;
  stream->proc_width = kProcBoxWidth;
  stream->proc_height = kProcBoxHeight;
  // 2400 is 24 x 100 ms, the moving-average form used by next_interval_x24, so the request rate
  // starts at 10 per second, matching pace_ms.
  stream->request_interval_x24 = 2400;
  stream->pace_ms = kMinPaceMs;
  stream->camera_index = -1;
  stream->mmap_width = kMmapBoxWidth;
  stream->mmap_height = kMmapBoxHeight;
  // Initialised before any step that can fail, because free_stream_data destroys it on every path.
  pthread_mutex_init(&stream->ring_mutex, nullptr);
  return stream;
}

// Everything from the input to the scalers; false after a logged failure.
bool build_stream(StreamData *stream, const char *source, int32_t width, int32_t height,
                  const char *path_prefix) {
  LogCallback log = stream->log_callback;
  stream->path_prefix = strdup(path_prefix);
  if (!stream->path_prefix) {
    log_err(log, "Couldn't allocate the storage for the path string");
    return false;
  }
  // 7 is the length of "device:"; only such sources set up a local camera, and that must come
  // before the input, which is opened on the camera.
  if (strncmp(source, "device:", 7) == 0 &&
      !set_up_local_camera(stream, source, path_prefix, width, height))
    return false;
  stream->input = alloc_input_data(source, stream->camera, stream->camera_index, log);
  // The ring slots copy the input's pixel format and size, so they need the opened input.
  if (!stream->input || !alloc_ring(stream)) return false;
  fit_stream_sizes(stream, width, height);
  // Alignment 1 packs the RGB24 rows with no padding, so each line is exactly 3 x mmap_width
  // bytes.
  if (av_image_alloc(stream->mmap_picture.data, stream->mmap_picture.linesize, stream->mmap_width,
                     stream->mmap_height, AV_PIX_FMT_RGB24, 1) < 0) {
    log_err(log, "Couldn't allocate mmap picture storage");
    return false;
  }
  stream->output = alloc_output_data(nullptr, stream->output_width, stream->output_height, log);
  if (!stream->output) return false;
  stream->conversion = alloc_conversion_data(stream->input->width, stream->input->height,
                                             stream->input->pix_fmt, stream->output);
  if (!stream->conversion) return false;
  stream->proc_sws = yuv_to_rgb_scaler(stream, stream->proc_width, stream->proc_height);
  if (!stream->proc_sws) {
    log_err(log, "Couldn't initialize proc conversion context");
    return false;
  }
  stream->mmap_sws = yuv_to_rgb_scaler(stream, stream->mmap_width, stream->mmap_height);
  if (!stream->mmap_sws) {
    log_err(log, "Couldn't initialize output conversion context");
    return false;
  }
  return true;
}

// Keeps the demuxer's and muxer's seek indexes from growing on endless streams.
void limit_index_sizes(StreamData *stream) {
  if (stream->input->format_context) stream->input->format_context->max_index_size = 0;
  if (stream->output->format_context) stream->output->format_context->max_index_size = 0;
}

bool thread_to_join(const StreamData *stream) {
  // A null thread id marks "no read thread to join" (never created, or joined).
  return !pthread_equal(stream->read_thread, pthread_t{});
}

}  // namespace

void fit_size(int32_t source_width, int32_t source_height, int32_t box_width, int32_t box_height,
              int32_t *width, int32_t *height) {
  const float rw = static_cast<float>(source_width) / static_cast<float>(box_width);
  const float rh = static_cast<float>(source_height) / static_cast<float>(box_height);
  // Example: 700x500 in 320x240 gives ratios 2.19 and 2.08, so width 320, height 500/2.19+0.5 →
  // 229. For 500x700 the else branch gives 171.9 → 171, then & ~3 → 168; only this branch rounds
  // to a multiple of 4.
  if (rw == rh) {
    *width = box_width;
    *height = box_height;
  } else if (rw > rh) {
    *width = box_width;
    *height =
        static_cast<int32_t>(0.5 + static_cast<double>(static_cast<float>(source_height) / rw));
  } else {
    *height = box_height;
    *width =
        static_cast<int32_t>(0.5 + static_cast<double>(static_cast<float>(source_width) / rh)) & ~3;
  }
}

extern "C" {

StreamData *open_stream(const char *source, int32_t width, int32_t height, const char *path_prefix,
                        int32_t record, LogCallback log) {
  quiet_ffmpeg_log_under_codec_lock();
  // A null source or a non-positive size is refused before anything is allocated.
  if (!source || width <= 0 || height <= 0) {
    log_err(log, "Unsupported stream request: source %s, size %dx%d", masked_source(source).c_str(),
            width, height);
    return nullptr;
  }
  StreamData *stream = alloc_stream_record(log, record, width, height);
  if (!stream) return nullptr;
  // A null prefix becomes an empty string so strdup in build_stream always has text.
  if (!build_stream(stream, source, width, height, path_prefix ? path_prefix : "")) {
    // free_stream_data takes a partly built record and releases only what was made.
    free_stream_data(&stream);
    return nullptr;
  }
  limit_index_sizes(stream);
  if (!start_read_thread(stream)) {
    free_stream_data(&stream);
    return nullptr;
  }
  return stream;
}

int32_t quit_read_thread(StreamData *stream) {
  // ESRCH means there is no thread to join: none was created, or it was already joined.
  if (!stream || !thread_to_join(stream)) return ESRCH;
  store_flag(&stream->running, 0);
  // The loop ends early once the thread has cleared thread_running on its way out.
  for (int step = 0; step < kGraceSteps && load_flag(&stream->thread_running); ++step)
    usleep(kGraceStepUs);
  // The read thread has ended or stops at its next safe point (read_thread.cpp).
  pthread_kill(stream->read_thread, SIGUSR1);
  // The result is pthread_join's own error code, 0 on success.
  const int32_t result = pthread_join(stream->read_thread, nullptr);
  stream->read_thread = pthread_t{};
  store_flag(&stream->thread_running, 0);
  return result;
}

void free_stream_data(StreamData **handle) {
  if (!handle || !*handle) return;
  StreamData *stream = *handle;
  free_output_data(&stream->output);
  // A thread still running is stopped and joined before the ring, scalers and input it reads are
  // freed below.
  if (load_flag(&stream->thread_running)) {
    quit_read_thread(stream);
  } else if (thread_to_join(stream)) {
    // The thread ended by itself: reclaim it (the join returns at once).
    pthread_join(stream->read_thread, nullptr);
    stream->read_thread = pthread_t{};
  }
  free(stream->path_prefix);
  for (RingSlot &slot : stream->ring) {
    av_freep(&slot.buffer);
    av_frame_free(&slot.picture);
  }
  av_freep(&stream->storage_copy_buffer);
  av_frame_free(&stream->storage_copy);
  sws_freeContext(stream->mmap_sws);
  sws_freeContext(stream->proc_sws);
  av_freep(&stream->mmap_picture.data[0]);
  free_input_data(&stream->input);
  free_conversion_data(&stream->conversion);
  pthread_mutex_destroy(&stream->ring_mutex);
  // Only a camera set up for a "device:" source is stopped, with the index it was opened on.
  if (stream->local_camera && stream->camera) {
    clkStopDevice(stream->camera, stream->camera_index);
    clkDelete(stream->camera);
  }
  free(stream);
  *handle = nullptr;
}
}
