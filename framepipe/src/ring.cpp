// The read thread's side of the frame ring: warm-up, source rate, pacing,
// admission and the smallest-gap drop.
extern "C" {
#include <libavutil/imgutils.h>
}

#include <utility>

#include "stream_internal.h"

namespace {

// Warm-up ends at the first picture that comes more than 10 ms after the one before it. Pictures
// arriving closer together than that are taken as a buffered backlog and are skipped.
constexpr int32_t kWarmUpGapMs = 10;
// If admission is more than three paces behind, the schedule restarts from now instead of catching
// up.
constexpr int64_t kRestartFactor = 3;

// Positions count from the oldest frame at ring_head and wrap around the slot array.
int slot_at(const StreamData *stream, int position) {
  return (stream->ring_head + position) % FRAMEPIPE_RING_SLOTS;
}

// Under ring_mutex: paces, makes room and claims the next slot, stamped `now`.
RingSlot *claim_slot_locked(StreamData *stream, WallTime now) {
  const int64_t now_ms = now.ms();
  advance_pace(stream, now_ms);
  // A full ring first loses its least needed frame. The freed buffer sits at the newest position,
  // which is the slot claimed next.
  if (stream->ring_count > FRAMEPIPE_RING_SLOTS - 1) drop_ring_frame(stream, now_ms);
  RingSlot *slot = &stream->ring[slot_at(stream, stream->ring_count)];
  stream->ring_count++;
  slot->sec = now.sec;
  slot->usec = now.usec;
  slot->time_ms = now_ms;
  return slot;
}

}  // namespace

// The first call only records the time. For pictures at 100, 105, 108 and 120 ms, the one at 120
// is 12 ms after 108, so it ends warm-up and passes.
bool pass_warm_up(StreamData *stream, int64_t now_ms) {
  if (load_flag(&stream->warmed_up)) return true;
  if (stream->last_source_ms != 0 && now_ms - stream->last_source_ms > kWarmUpGapMs) {
    store_flag(&stream->warmed_up, 1);
    return true;
  }
  stream->last_source_ms = now_ms;
  return false;
}

// The interval is kept times 24, so fps is 24000 / interval_x24. A 40 ms gap gives 960, which is
// 25 fps.
void update_source_rate(StreamData *stream, int64_t now_ms) {
  if (stream->last_source_ms != 0) {
    const int64_t d = ms_diff32(now_ms, stream->last_source_ms);
    const int32_t previous = stream->source_interval_x24;
    const int64_t next = previous == 0 ? 24 * d : next_interval_x24(previous, d);
    stream->source_interval_x24 = static_cast<int32_t>(next);
    store_rate(&stream->source_fps, static_cast<float>(24000.0 / stream->source_interval_x24));
  }
  stream->last_source_ms = now_ms;
}

bool admission_due(const StreamData *stream, int64_t now_ms) {
  return now_ms >= stream->next_accept_ms;
}

// With a pace of 100 and next_accept_ms at 1000, now 1050 moves it to 1100. Now 1400 is 400
// behind, more than 300, so it restarts at 1500.
void advance_pace(StreamData *stream, int64_t now_ms) {
  const int64_t pace = stream->pace_ms;
  if (now_ms - stream->next_accept_ms > kRestartFactor * pace) {
    stream->next_accept_ms = now_ms + pace;
    return;
  }
  if (pace <= 0) return;  // pace_ms is kept within 100..1000; never loop forever
  while (stream->next_accept_ms <= now_ms) stream->next_accept_ms += pace;
}

// Each frame scores the gap between its neighbours: the last delivered frame before the first, and
// now after the last. The lowest score is dropped, and ties go to the newer frame. With delivery
// at 0, frames at 100, 150 and 300, and now 400, the scores are 150, 200 and 250, so the frame at
// 100 goes.
void drop_ring_frame(StreamData *stream, int64_t now_ms) {
  const int count = stream->ring_count;
  if (count <= 0) return;
  int chosen = 0;
  int32_t best = 0;
  for (int position = 0; position < count; ++position) {
    const int64_t before = position == 0 ? stream->last_delivered_ms
                                         : stream->ring[slot_at(stream, position - 1)].time_ms;
    const int64_t after =
        position == count - 1 ? now_ms : stream->ring[slot_at(stream, position + 1)].time_ms;
    const int32_t score = ms_diff32(after, before);
    if (position == 0 || score <= best) {
      best = score;
      chosen = position;
    }
  }
  // Later frames move one position towards the oldest; buffers stay put and
  // the removed holder ends at the newest position for the next picture.
  AVFrame *removed = stream->ring[slot_at(stream, chosen)].picture;
  for (int position = chosen; position < count - 1; ++position) {
    RingSlot &to = stream->ring[slot_at(stream, position)];
    const RingSlot &from = stream->ring[slot_at(stream, position + 1)];
    to.time_ms = from.time_ms;
    to.sec = from.sec;
    to.usec = from.usec;
    to.picture = from.picture;
  }
  stream->ring[slot_at(stream, count - 1)].picture = removed;
  stream->ring_count--;
}

// The pixels are copied into the slot's own buffer while the lock is held, so the caller keeps its
// picture.
void admit_copy(StreamData *stream, WallTime now, const AVFrame *picture) {
  const InputData *input = stream->input;
  pthread_mutex_lock(&stream->ring_mutex);
  RingSlot *slot = claim_slot_locked(stream, now);
  av_image_copy(slot->picture->data, slot->picture->linesize,
                const_cast<const uint8_t **>(picture->data), picture->linesize,
                static_cast<AVPixelFormat>(input->pix_fmt), input->width, input->height);
  pthread_mutex_unlock(&stream->ring_mutex);
}

// The buffers are swapped rather than copied. The caller's holder gets the slot's old picture,
// which it fills next.
void admit_exchange(StreamData *stream, WallTime now, AVFrame **holder) {
  pthread_mutex_lock(&stream->ring_mutex);
  RingSlot *slot = claim_slot_locked(stream, now);
  std::swap(slot->picture, *holder);
  pthread_mutex_unlock(&stream->ring_mutex);
}
