// Clips re-encoded from recorded files: a range of one file, or a range
// running across several files joined with gaps.
#include <stdint.h>

#include <algorithm>

#include "internal.h"

namespace {

int32_t ms_to_time_base(int32_t ms, AVRational time_base) {
  return static_cast<int32_t>(av_rescale_q(ms, kMilliseconds, time_base));
}

AVRational video_time_base(const InputData *input) {
  return input->format_context->streams[input->stream_index]->time_base;
}

// Adds without overflowing: timestamps come from files and may be anywhere
// in the 64-bit range.
int64_t add_clamped(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// The times of a video packet and of the picture it gave (AV_NOPTS_VALUE
// when none came out), in the clip's time base.
struct MediaTimes {
  int64_t packet;
  int64_t picture;
};

// Times of one file's video in the clip's time base, defined also for
// packets and pictures without a timestamp (a raw elementary stream's, say).
// Once a packet without a presentation time is met, the decoder's pictures
// carry at best a guess (one frame late for a decoder that holds a picture
// back), so pictures are counted instead: the first at the first packet's
// time, each next one a frame after the one before. A packet takes its
// presentation time, else its decoding time, else its picture's time, else
// one frame after the packet before. A frame lasts one period of the
// stream's frame rate (the encoder's 1/30 s when the file gives none).
class FileTimeline {
 public:
  FileTimeline(const InputData *input, AVRational clip_time_base)
      : file_time_base_(video_time_base(input)), clip_time_base_(clip_time_base) {
    AVStream *stream = input->format_context->streams[input->stream_index];
    AVRational rate = av_guess_frame_rate(input->format_context, stream, nullptr);
    const AVRational period = rate.num > 0 && rate.den > 0 ? av_inv_q(rate) : kOutputTimeBase;
    frame_ticks_ = std::max<int64_t>(1, av_rescale_q(1, period, clip_time_base));
  }

  // `packet` is null for a picture drained from the decoder at the end.
  MediaTimes next(const AVPacket *packet, const AVFrame *picture) {
    int64_t own = AV_NOPTS_VALUE;
    if (packet != nullptr) {
      if (packet->pts == AV_NOPTS_VALUE) counting_ = true;
      own = clip_time(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
      if (!seen_packet_) first_packet_ = own;
      seen_packet_ = true;
    }
    MediaTimes times{AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    if (picture != nullptr) times.picture = last_picture_ = picture_time(picture);
    times.packet = own != AV_NOPTS_VALUE             ? own
                   : times.picture != AV_NOPTS_VALUE ? times.picture
                                                     : after(last_packet_);
    if (packet != nullptr) last_packet_ = times.packet;
    return times;
  }

 private:
  int64_t clip_time(int64_t file_time) const {
    if (file_time == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(file_time, file_time_base_, clip_time_base_);
  }
  int64_t after(int64_t previous) const {
    return previous == AV_NOPTS_VALUE ? 0 : add_clamped(previous, frame_ticks_);
  }

  int64_t picture_time(const AVFrame *picture) const {
    // The decoder's best effort, which is the presentation time when there is one.
    const int64_t own = picture->best_effort_timestamp != AV_NOPTS_VALUE
                            ? picture->best_effort_timestamp
                            : picture->pts;
    if (!counting_ && own != AV_NOPTS_VALUE) return clip_time(own);
    if (last_picture_ != AV_NOPTS_VALUE) return after(last_picture_);
    if (first_packet_ != AV_NOPTS_VALUE) return first_packet_;
    return own != AV_NOPTS_VALUE ? clip_time(own) : 0;
  }

  AVRational file_time_base_;
  AVRational clip_time_base_;
  int64_t frame_ticks_ = 1;
  bool counting_ = false;
  bool seen_packet_ = false;
  int64_t first_packet_ = AV_NOPTS_VALUE;
  int64_t last_packet_ = AV_NOPTS_VALUE;
  int64_t last_picture_ = AV_NOPTS_VALUE;
};

// Reads packets until the end of the file, a read error or *stop. Each
// packet of the video stream is decoded (a decode error only loses its
// pictures) and reported as on_video(packet, picture) for every picture it
// gave (in the decoder's buffers, valid during the call), or once with a null
// picture when it gave none. At the end of the file the decoder gives up the
// pictures it still holds, each reported with a null packet.
template <typename OnVideo>
class VideoReader {
 public:
  VideoReader(InputData *input, const bool *stop, OnVideo on_video)
      : input_(input), stop_(stop), on_video_(on_video) {}

  void run() {
    AVPacket *packet = av_packet_alloc();
    if (packet == nullptr) return;
    while (!*stop_ && read_video_packet(input_, packet) >= 0) {
      decode(packet);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    if (!*stop_) decode(nullptr);
  }

 private:
  void decode(const AVPacket *packet) {
    packet_ = packet;
    pictures_ = 0;
    (void)decode_pictures(input_, packet, take, this);
    if (pictures_ == 0 && packet != nullptr) on_video_(packet, nullptr);
  }

  static int take(void *context, AVFrame *picture) {
    auto *reader = static_cast<VideoReader *>(context);
    ++reader->pictures_;
    reader->on_video_(reader->packet_, picture);
    return *reader->stop_ ? 1 : 0;
  }

  InputData *input_;
  const bool *stop_;
  OnVideo on_video_;
  const AVPacket *packet_ = nullptr;
  int pictures_ = 0;
};

template <typename OnVideo>
void read_video_packets(InputData *input, const bool *stop, OnVideo on_video) {
  VideoReader<OnVideo>(input, stop, on_video).run();
}

// The clip's output for the first input, or null (logged by the callee).
OutputData *alloc_clip_output(const char *output_path, const InputData *input, LogCallback log) {
  if (output_path == nullptr) return nullptr;  // an encoder without a file takes no clip
  return alloc_output_data(output_path, input->width, input->height, log);
}

// Hands a picture to the encoder at `time` (in the clip's time base), its
// own timestamp kept. Returns whether it was encoded and written.
bool write_picture(OutputData *output, AVFrame *picture, int64_t time,
                   const AVRational &time_base) {
  const int64_t own_pts = picture->pts;
  picture->pts = time;
  const bool written = encode_and_write_frame(output, picture, &time_base) == 0;
  picture->pts = own_pts;
  return written;
}

// What create_clip carries from file to file.
struct Clip {
  const int32_t *gaps_ms;
  int32_t file_count;
  OutputData *output = nullptr;
  AVRational time_base{1, 1};  // the first file's; every file is measured in it
  int64_t start = 0;
  int64_t end = 0;
  bool stop = false;
  bool failed = false;        // a picture could not be encoded or written
  int64_t last_clip_pts = 0;  // of the picture most recently written
};

// One file of create_clip while it is read.
struct ClipFile {
  int32_t index;
  InputData *input;
  ConversionData *conversion;
  FileTimeline timeline;
  bool offset_known = false;
  int64_t offset = 0;  // from the file's time to the clip's
};

// A picture of a file in range: placed at its time plus the file's offset.
void take_picture(Clip &clip, ClipFile &file, AVFrame *decoded, int64_t time) {
  const int64_t clip_pts = add_clamped(time, file.offset);
  // Two pictures at one instant (a gap of 0 repeats the previous file's
  // last time) cannot both be in the file: the later one is left out.
  if (clip.output->frames_written > 0 && clip_pts <= clip.last_clip_pts) return;
  clip.last_clip_pts = clip_pts;
  AVFrame *picture = encoder_picture(file.conversion, decoded, file.input->height);
  if (!write_picture(clip.output, picture, clip_pts, clip.time_base))
    clip.stop = clip.failed = true;
}

// One video packet of a file and a picture it gave (null packet: a picture
// drained at the end; null picture: none came out): fixes the
// file's offset at its first packet, takes the picture that came out if it
// is in range, and stops the clip at the first packet beyond its end.
void take_packet(Clip &clip, ClipFile &file, const AVPacket *packet, AVFrame *picture) {
  const MediaTimes times = file.timeline.next(packet, picture);
  if (!file.offset_known) {
    const int64_t gap = ms_to_time_base(clip.gaps_ms[file.index], clip.time_base);
    const int64_t back = times.packet == INT64_MIN ? INT64_MAX : -times.packet;
    file.offset = add_clamped(add_clamped(clip.last_clip_pts, gap), back);
    file.offset_known = true;
  }
  // The range is tested on the picture's own time: a decoder that holds a
  // picture back gives it out with a later packet.
  const bool first_file = file.index == 0, last_file = file.index == clip.file_count - 1;
  const bool in_range =
      !(first_file && times.picture < clip.start) && !(last_file && times.picture > clip.end);
  if (picture != nullptr && in_range) take_picture(clip, file, picture, times.picture);
  if (last_file && times.packet > clip.end) clip.stop = true;
}

// Opens the clip's output for the first file and seeks it to the start.
bool start_clip(Clip &clip, InputData *input, int32_t start_ms, int32_t end_ms,
                const char *output_path, LogCallback log) {
  clip.time_base = video_time_base(input);
  clip.start = ms_to_time_base(start_ms, clip.time_base);
  clip.end = ms_to_time_base(end_ms, clip.time_base);
  clip.output = alloc_clip_output(output_path, input, log);
  if (clip.output == nullptr) {
    log_err(log, "Couldn't create the output stream");
    return false;
  }
  seek_video(input, clip.start);
  return true;
}

// Reads one opened file into the clip. A file of another size or pixel
// format is converted; one that cannot be stops the clip with what was
// written.
void read_clip_file(Clip &clip, int32_t index, InputData *input) {
  ClipFile file{index, input, nullptr, FileTimeline(input, clip.time_base)};
  file.conversion = alloc_conversion_data(input->width, input->height, input->pix_fmt, clip.output);
  if (file.conversion == nullptr) clip.stop = true;
  read_video_packets(input, &clip.stop, [&](const AVPacket *packet, AVFrame *picture) {
    take_packet(clip, file, packet, picture);
  });
  free_conversion_data(&file.conversion);
}

}  // namespace

extern "C" {

int32_t create_sub_clip(const char *input_path, const char *output_path, int32_t start_ms,
                        int32_t end_ms, LogCallback log) {
  quiet_ffmpeg_log_under_codec_lock();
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
  FileTimeline timeline(input, time_base);
  bool stop = false;
  bool failed = false;
  read_video_packets(input, &stop, [&](const AVPacket *packet, AVFrame *decoded) {
    const MediaTimes times = timeline.next(packet, decoded);
    if (decoded != nullptr && start <= times.picture && times.picture <= end) {
      AVFrame *picture = encoder_picture(conversion, decoded, input->height);
      if (!write_picture(output, picture, times.picture, time_base)) stop = failed = true;
    }
    if (times.packet > end) stop = true;
  });

  free_conversion_data(&conversion);
  free_input_data(&input);
  return finish_output_file(&output, !failed);
}

int32_t create_clip(int32_t file_count, const char **file_paths, const int32_t *gaps_ms,
                    int32_t start_ms, int32_t end_ms, const char *output_path, LogCallback log) {
  if (file_count <= 0 || file_paths == nullptr || gaps_ms == nullptr) {
    log_err(log, "create_clip called with invalid number of files");
    return -1;
  }
  quiet_ffmpeg_log_under_codec_lock();

  Clip clip{gaps_ms, file_count};
  for (int32_t i = 0; i < file_count; ++i) {
    InputData *input = alloc_input_data(file_paths[i], nullptr, 0, log);
    if (input == nullptr) {
      log_err(log, "Couldn't open file %s", masked_source(file_paths[i]).c_str());
      if (clip.output != nullptr) break;
      return -1;
    }
    if (i == 0 && !start_clip(clip, input, start_ms, end_ms, output_path, log)) {
      free_input_data(&input);
      return -1;
    }
    read_clip_file(clip, i, input);
    free_input_data(&input);
  }
  return finish_output_file(&clip.output, !clip.failed);
}
}
