// Clips re-encoded from recorded files: a range of one file, or a range
// running across several files joined with gaps.
#include <stdint.h>

#include "internal.h"

namespace {

int32_t ms_to_time_base(int32_t ms, AVRational time_base) {
  return static_cast<int32_t>(av_rescale_q(ms, kMilliseconds, time_base));
}

AVRational video_time_base(const InputData *input) {
  return input->format_context->streams[input->stream_index]->time_base;
}

// Lands on the key frame at or before `target` and forgets what the decoder
// held; the seek's result does not matter (reading starts where it lands).
void seek_video(InputData *input, int64_t target) {
  av_seek_frame(input->format_context, input->stream_index, target, AVSEEK_FLAG_BACKWARD);
  avcodec_flush_buffers(input->codec_context);
}

// Reads packets until the end of the file, a read error or *stop. Each
// packet of the video stream is decoded (a decode error only loses its
// picture) and reported as on_video(packet pts, whether a picture came out).
template <typename OnVideo>
void read_video_packets(InputData *input, const bool *stop, OnVideo on_video) {
  AVPacket *packet = av_packet_alloc();
  if (packet == nullptr) return;
  while (!*stop && av_read_frame(input->format_context, packet) >= 0) {
    if (packet->stream_index == input->stream_index) {
      on_video(packet->pts, decode_video_packet(input, packet) == 1);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
}

int32_t finish_clip(OutputData **output) {
  const int32_t frames_written = (*output)->frames_written;
  free_output_data(output);  // removes the file when nothing was written
  return frames_written > 0 ? 0 : -1;
}

// The clip's output for the first input, or null (logged by the callee).
OutputData *alloc_clip_output(const char *output_path, const InputData *input, LogCallback log) {
  if (output_path == nullptr) return nullptr;  // an encoder without a file takes no clip
  return alloc_output_data(output_path, input->width, input->height, log);
}

}  // namespace

extern "C" {

int32_t create_sub_clip(const char *input_path, const char *output_path, int32_t start_ms,
                        int32_t end_ms, LogCallback log) {
  register_ffmpeg();
  InputData *input = alloc_input_data(input_path, nullptr, 0, log);
  if (input == nullptr) {
    log_err(log, "Couldn't allocate the input data structure");
    return -1;
  }
  const AVRational time_base = video_time_base(input);
  const int32_t start = ms_to_time_base(start_ms, time_base);
  const int32_t end = ms_to_time_base(end_ms, time_base);

  OutputData *output = alloc_clip_output(output_path, input, log);
  ConversionData *conversion = nullptr;
  if (output != nullptr) {
    conversion = alloc_conversion_data(input->width, input->height, input->pix_fmt, output);
  }
  if (conversion == nullptr) {
    log_err(log, "Couldn't allocate the output data structure");
    free_output_data(&output);
    free_input_data(&input);
    return -1;
  }

  seek_video(input, start);
  bool stop = false;
  read_video_packets(input, &stop, [&](int64_t pts, bool got_picture) {
    if (start <= pts && pts <= end && got_picture) {
      AVFrame *picture = encoder_picture(conversion, input->frame, input->height);
      if (encode_and_write_frame(output, picture, &time_base) != 0) stop = true;
    }
    if (pts > end) stop = true;
  });

  free_conversion_data(&conversion);
  free_input_data(&input);
  return finish_clip(&output);
}

int32_t create_clip(int32_t file_count, const char **file_paths, const int32_t *gaps_ms,
                    int32_t start_ms, int32_t end_ms, const char *output_path, LogCallback log) {
  if (file_count <= 0 || file_paths == nullptr || gaps_ms == nullptr) {
    log_err(log, "create_clip called with invalid number of files");
    return -1;
  }
  register_ffmpeg();

  OutputData *output = nullptr;
  AVRational time_base{1, 1};  // the first file's; every file is measured in it
  int32_t start = 0;
  int32_t end = 0;
  bool stop = false;
  int64_t last_clip_pts = 0;
  for (int32_t i = 0; i < file_count; ++i) {
    InputData *input = alloc_input_data(file_paths[i], nullptr, 0, log);
    if (input == nullptr) {
      log_err(log, "Couldn't open file %s", masked_source(file_paths[i]).c_str());
      if (output != nullptr) break;
      return -1;
    }
    if (i == 0) {
      time_base = video_time_base(input);
      start = ms_to_time_base(start_ms, time_base);
      end = ms_to_time_base(end_ms, time_base);
      output = alloc_clip_output(output_path, input, log);
      if (output == nullptr) {
        log_err(log, "Couldn't create the output stream");
        free_input_data(&input);
        return -1;
      }
      seek_video(input, start);
    }
    // A later file of another size or pixel format is converted; one that
    // cannot be stops the clip with what was written.
    ConversionData *conversion =
        alloc_conversion_data(input->width, input->height, input->pix_fmt, output);
    if (conversion == nullptr) stop = true;

    const bool first_file = i == 0;
    const bool last_file = i == file_count - 1;
    // A later file recorded in another time base is read in the first's.
    const AVRational file_time_base = video_time_base(input);
    bool first_packet = true;
    int64_t offset = 0;
    read_video_packets(input, &stop, [&](int64_t packet_pts, bool got_picture) {
      const int64_t pts = av_rescale_q(packet_pts, file_time_base, time_base);
      if (first_packet) {
        offset = last_clip_pts + ms_to_time_base(gaps_ms[i], time_base) - pts;
        first_packet = false;
      }
      const bool before_start = first_file && pts < start;
      const bool after_end = last_file && pts > end;
      if (after_end) stop = true;
      if (before_start || after_end || !got_picture) return;

      AVFrame *picture = encoder_picture(conversion, input->frame, input->height);
      const int64_t clip_pts =
          av_rescale_q(input->frame->pts, file_time_base, time_base) + offset;
      // Two pictures at one instant (a gap of 0 repeats the previous file's
      // last time) cannot both be in the file: the later one is left out.
      if (output->frames_written > 0 && clip_pts <= last_clip_pts) return;
      last_clip_pts = clip_pts;
      const int64_t own_pts = picture->pts;
      picture->pts = clip_pts;
      if (encode_and_write_frame(output, picture, &time_base) != 0) stop = true;
      picture->pts = own_pts;
    });
    free_conversion_data(&conversion);
    free_input_data(&input);
  }
  return finish_clip(&output);
}
}
