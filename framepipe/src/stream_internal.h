// Stream engine functions shared between its source files; not exported.
#ifndef FRAMEPIPE_STREAM_INTERNAL_H
#define FRAMEPIPE_STREAM_INTERNAL_H

#include "clock.h"
#include "internal.h"

// Flags shared by the host thread and a read thread (running,
// thread_running, warmed_up): single 32-bit values read and written whole.
inline int32_t load_flag(const int32_t *flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
inline void store_flag(int32_t *flag, int32_t value) {
  __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}
inline float load_rate(const float *rate) {
  float value;
  __atomic_load(rate, &value, __ATOMIC_RELAXED);
  return value;
}
inline void store_rate(float *rate, float value) { __atomic_store(rate, &value, __ATOMIC_RELAXED); }

// A 64-bit millisecond difference held in 32 bits (truncated, wrapping).
inline int32_t ms_diff32(int64_t later, int64_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(later - earlier)));
}

// One step of a moving average kept as 24 times a millisecond interval
// (the *_x24 fields): 23/24 of the average so far, rounded, plus the new
// interval d. Settles on 24 x d for a steady d.
inline int64_t next_interval_x24(int32_t average_x24, int64_t d) {
  return (23 * int64_t{average_x24} + 12) / 24 + d;
}

constexpr int32_t kMinPaceMs = 100;
constexpr int32_t kMaxPaceMs = 1000;

extern "C" {

// ---- stream.cpp
// Fits a W x H source into a box_w x box_h box, keeping its aspect ratio.
FRAMEPIPE_LOCAL void fit_size(int32_t source_width, int32_t source_height, int32_t box_width,
                              int32_t box_height, int32_t *width, int32_t *height);

// ---- read_thread.cpp
FRAMEPIPE_LOCAL void *decode_thread(void *stream);
FRAMEPIPE_LOCAL void *camera_thread(void *stream);
// Installs the process-wide SIGUSR1 handler that stops the receiving read thread.
FRAMEPIPE_LOCAL void install_stop_handler(void);

// ---- ring.cpp (the read thread's side of the ring)
// Decode-thread warm-up: false while pictures still arrive within 10 ms of
// each other (the picture is skipped), true once the rule has passed.
FRAMEPIPE_LOCAL bool pass_warm_up(StreamData *stream, int64_t now_ms);
FRAMEPIPE_LOCAL void update_source_rate(StreamData *stream, int64_t now_ms);
// True when a picture taken at now_ms is due for the ring (read thread only).
FRAMEPIPE_LOCAL bool admission_due(const StreamData *stream, int64_t now_ms);
// Under ring_mutex: next_accept_ms moves on by pace_ms.
FRAMEPIPE_LOCAL void advance_pace(StreamData *stream, int64_t now_ms);
// Under ring_mutex, with 16 frames held: removes the frame whose removal
// leaves the smallest gap.
FRAMEPIPE_LOCAL void drop_ring_frame(StreamData *stream, int64_t now_ms);
// Admit a picture taken at `now`: by copying its pixels (decoded pictures) or
// by exchanging holders with *holder (camera pictures).
FRAMEPIPE_LOCAL void admit_copy(StreamData *stream, WallTime now, const AVFrame *picture);
FRAMEPIPE_LOCAL void admit_exchange(StreamData *stream, WallTime now, AVFrame **holder);

// ---- delivery.cpp
// Under ring_mutex: the host's request rate and from it pace_ms.
FRAMEPIPE_LOCAL void update_request_rate(StreamData *stream);
// Ticks of 1/30 s from (start_sec, start_usec) to `captured`, truncated.
FRAMEPIPE_LOCAL int64_t frame_pts(WallTime captured, int32_t start_sec, int32_t start_usec);

// ---- recording.cpp
FRAMEPIPE_LOCAL bool segment_expired(const StreamData *stream, WallTime captured);
// True when the frame captured then goes into a segment: the open one, or a
// new one opened for it. False when it is delivered without one (recording
// paused, or the segment just failed to open: logged, recording paused).
FRAMEPIPE_LOCAL bool ensure_segment(StreamData *stream, WallTime captured);
// Writes the picture into the open segment. False when that failed: logged,
// the segment closed and recording paused; the frame is still delivered.
FRAMEPIPE_LOCAL bool write_segment_frame(StreamData *stream, AVFrame *picture, int64_t pts,
                                         WallTime captured);

// ---- shared_frame_file.cpp
// Publishes a delivered frame (encoder picture and processing picture).
FRAMEPIPE_LOCAL void publish_frame(StreamData *stream, const AVFrame *encoder_picture,
                                   const uint8_t *proc_picture);
}

#endif
