// Frame delivery: the host's request rate, taking frames out of the ring and
// turning them into FrameData, and the small query calls.
#include <stdlib.h>
#include <string.h>

#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

#include "stream_internal.h"

namespace {

constexpr int kProcAlign = 1;  // packed rows, as FrameData promises

// Under ring_mutex: the oldest frame goes into storage_copy; false when empty.
bool take_oldest_locked(StreamData *stream, WallTime *captured) {
  if (stream->ring_count == 0) return false;
  RingSlot &slot = stream->ring[stream->ring_head];
  captured->sec = slot.sec;
  captured->usec = slot.usec;
  std::swap(stream->storage_copy, slot.picture);
  stream->ring_head = (stream->ring_head + 1) % FRAMEPIPE_RING_SLOTS;
  stream->ring_count--;
  stream->last_delivered_ms = captured->ms();
  return true;
}

FrameData *end_of_stream_record() { return static_cast<FrameData *>(calloc(1, sizeof(FrameData))); }

// The processing-size RGB picture scaled from the encoder picture.
uint8_t *proc_picture(StreamData *stream, const AVFrame *picture) {
  uint8_t *data[4] = {};
  int linesize[4] = {};
  if (av_image_alloc(data, linesize, stream->proc_width, stream->proc_height, AV_PIX_FMT_RGB24,
                     kProcAlign) < 0)
    return nullptr;
  sws_scale(stream->proc_sws, picture->data, picture->linesize, 0, stream->output_height, data,
            linesize);
  return data[0];
}

// Takes the oldest frame out of the ring. Null with *end set when the stream
// has ended and the ring is empty.
bool take_frame(StreamData *stream, WallTime *captured, bool *ended) {
  pthread_mutex_lock(&stream->ring_mutex);
  update_request_rate(stream);
  const bool taken = take_oldest_locked(stream, captured);
  pthread_mutex_unlock(&stream->ring_mutex);
  *ended = !taken && !load_flag(&stream->running);
  return taken;
}

}  // namespace

void update_request_rate(StreamData *stream) {
  const int64_t now_ms = wall_clock_now().ms();
  if (stream->last_request_ms != 0) {
    const int64_t d = ms_diff32(now_ms, stream->last_request_ms);
    stream->request_interval_x24 =
        static_cast<int32_t>(next_interval_x24(stream->request_interval_x24, d));
    store_rate(&stream->request_fps, static_cast<float>(24000.0 / stream->request_interval_x24));
    const int64_t q = (int64_t{stream->request_interval_x24} + 12) / 24;
    const int64_t p = q + q / 10;
    stream->pace_ms = static_cast<int32_t>(p < kMinPaceMs   ? kMinPaceMs
                                           : p > kMaxPaceMs ? kMaxPaceMs
                                                            : p);
  }
  stream->last_request_ms = now_ms;
}

int64_t frame_pts(WallTime captured, int32_t start_sec, int32_t start_usec) {
  const double offset = static_cast<double>(int64_t{captured.sec} - start_sec) +
                        static_cast<double>(int64_t{captured.usec} - start_usec) / 1000000.0;
  return static_cast<int64_t>(30.0 * offset);
}

extern "C" {

FrameData *get_new_frame(StreamData *stream, int32_t publish) {
  if (!stream) return nullptr;
  WallTime captured{};
  bool ended = false;
  if (!take_frame(stream, &captured, &ended)) return ended ? end_of_stream_record() : nullptr;

  // Recording gives way: a frame that no segment takes is delivered all the
  // same, on the grid of a stream that does not record.
  const bool in_segment = stream->record != 0 && ensure_segment(stream, captured);
  const int32_t start_sec = in_segment ? stream->segment_start_sec : 0;
  const int32_t start_usec = in_segment ? stream->segment_start_usec : 0;
  const int64_t pts = frame_pts(captured, start_sec, start_usec);
  if (in_segment && stream->last_written_pts >= pts) return nullptr;  // same tick as the last
  // The output-size YUV420P picture of the frame in storage_copy.
  AVFrame *picture =
      encoder_picture(stream->conversion, stream->storage_copy, stream->input->height);
  const bool written = in_segment && write_segment_frame(stream, picture, pts, captured);

  auto *frame = static_cast<FrameData *>(calloc(1, sizeof(FrameData)));
  if (!frame) {
    log_err(stream->log_callback, "Couldn't allocate frameData");
    return nullptr;
  }
  frame->running = load_flag(&stream->running);
  frame->width = stream->proc_width;
  frame->height = stream->proc_height;
  frame->timestamp = int64_t{start_sec} * 1000 + start_usec / 1000 +
                     av_rescale_q(pts, kOutputTimeBase, kMilliseconds);
  frame->picture = proc_picture(stream, picture);
  if (!frame->picture) {
    log_err(stream->log_callback, "Couldn't allocate processing picture storage");
    free_frame_data(&frame);
    return nullptr;
  }
  if (publish) publish_frame(stream, picture, frame->picture);
  if (written) {
    frame->file_name = strdup(stream->segment_name);
    if (!frame->file_name) {
      log_err(stream->log_callback, "Couldn't allocate storage for the file name");
      free_frame_data(&frame);
      return nullptr;
    }
  }
  return frame;
}

void free_frame_data(FrameData **handle) {
  if (!handle || !*handle) return;
  av_free((*handle)->picture);
  free((*handle)->file_name);
  free(*handle);
  *handle = nullptr;
}

void get_fps_info(StreamData *stream, float *request_fps, float *source_fps) {
  if (request_fps) *request_fps = stream ? load_rate(&stream->request_fps) : 0.0f;
  if (source_fps) *source_fps = stream ? load_rate(&stream->source_fps) : 0.0f;
}

int32_t get_proc_width(StreamData *stream) { return stream ? stream->proc_width : 0; }

int32_t get_proc_height(StreamData *stream) { return stream ? stream->proc_height : 0; }
}
