// Rolling recording: every delivered frame of a recording stream goes into a
// segment file named after its first frame; a segment is closed after 900 s
// of capture time (age or idle) or by flush_output.
//
// Recording gives way to delivery. A segment that cannot be created or
// written (a missing or read-only folder, a full volume) does not cost the
// host its frames: they are delivered without a segment, the failure is
// logged once, with its reason, and kept in the stream's recording state, and
// recording pauses until the failed segment's boundary (900 s after its
// start) or flush_output. Trying again at every frame would only repeat the
// same failure several times a second.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "stream_internal.h"

namespace {

constexpr float kSegmentSeconds = 900.0f;

float seconds_between(WallTime later, int32_t sec, int32_t usec) {
  return static_cast<float>(later.sec - sec) + static_cast<float>(later.usec - usec) / 1000000.0f;
}

// "<prefix><sec>-<usec>.mp4" for a segment starting at `start`; free() it.
char *segment_file_name(const char *prefix, WallTime start) {
  const char *format = "%s%ld-%ld.%s";
  const long sec = start.sec, usec = start.usec;
  const int length = snprintf(nullptr, 0, format, prefix, sec, usec, "mp4");
  if (length < 0) return nullptr;
  auto *name = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
  if (name) snprintf(name, static_cast<size_t>(length) + 1, format, prefix, sec, usec, "mp4");
  return name;
}

constexpr int64_t kSegmentMs = 900000;

void close_segment(StreamData *stream) {
  free_output_data(&stream->output);
  stream->segment_name = nullptr;
}

// After a failed segment that started (or would have started) at start_ms,
// at a frame captured at now_ms: no segment until the boundary.
void pause_recording(StreamData *stream, int64_t start_ms, int64_t now_ms,
                     const std::string &reason) {
  const int64_t boundary = start_ms + kSegmentMs;
  stream->record_retry_ms = boundary > now_ms ? boundary : now_ms + 1;
  stream->record_failures++;
  snprintf(stream->record_failure, sizeof stream->record_failure, "%s", reason.c_str());
}

}  // namespace

bool segment_expired(const StreamData *stream, WallTime captured) {
  const float age =
      seconds_between(captured, stream->segment_start_sec, stream->segment_start_usec);
  const float idle = seconds_between(captured, stream->last_written_sec, stream->last_written_usec);
  return age > kSegmentSeconds || idle > kSegmentSeconds;
}

bool ensure_segment(StreamData *stream, WallTime captured) {
  if (stream->segment_name && segment_expired(stream, captured)) flush_output(stream);
  if (stream->segment_name) return true;
  if (stream->record_retry_ms != 0 && captured.ms() < stream->record_retry_ms) return false;
  stream->record_retry_ms = 0;
  char *name = segment_file_name(stream->path_prefix, captured);
  if (!name) return false;
  // Before the first segment `output` is the file-less encoder of open_stream.
  free_output_data(&stream->output);
  ErrorCapture failure;
  stream->output = alloc_output_data_fragmented(name, stream->output_width, stream->output_height,
                                                stream->log_callback);
  free(name);
  if (!stream->output) {
    pause_recording(stream, captured.ms(), captured.ms(), failure.text());
    return false;
  }
  stream->segment_name = stream->output->file_name;
  stream->segment_start_sec = captured.sec;
  stream->segment_start_usec = captured.usec;
  stream->last_written_pts = -1;
  return true;
}

bool write_segment_frame(StreamData *stream, AVFrame *picture, int64_t pts, WallTime captured) {
  picture->pts = pts;
  ErrorCapture failure;
  if (encode_and_write_frame(stream->output, picture, nullptr) != 0) {
    log_err(stream->log_callback, "Could not write the frame, closing the file");
    const WallTime start{stream->segment_start_sec, stream->segment_start_usec};
    close_segment(stream);
    pause_recording(stream, start.ms(), captured.ms(), failure.text());
    return false;
  }
  stream->last_written_sec = captured.sec;
  stream->last_written_usec = captured.usec;
  stream->last_written_pts = pts;
  return true;
}

extern "C" {

void flush_output(StreamData *stream) {
  if (!stream) return;
  stream->record_retry_ms = 0;
  if (stream->segment_name) close_segment(stream);
}

int32_t get_recording_state(const StreamData *stream, RecordingState *state) {
  if (state) *state = RecordingState{};
  if (!stream || !state) return -1;
  state->recording = !stream->record ? -1 : stream->record_retry_ms != 0 ? 0 : 1;
  state->failures = stream->record_failures;
  state->retry_ms = stream->record_retry_ms;
  snprintf(state->reason, sizeof state->reason, "%s", stream->record_failure);
  return 0;
}
}
