// The output encoder: a container muxer with one MPEG-4 video stream,
// optionally writing one file.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/opt.h>
}

#include "internal.h"

namespace {

constexpr int kGopSize = 15;
constexpr int64_t kMinBitRate = 400000;

// Encoders that, without B-frames and with one thread, return each picture's
// packet from the call that received it.
constexpr AVCodecID kImmediateEncoders[] = {
    AV_CODEC_ID_MPEG4, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MJPEG,
    AV_CODEC_ID_H263P, AV_CODEC_ID_FLV1,       AV_CODEC_ID_MSMPEG4V3,  AV_CODEC_ID_RAWVIDEO,
};

bool returns_pictures_at_once(AVCodecID id) {
  for (AVCodecID immediate : kImmediateEncoders) {
    if (immediate == id) return true;
  }
  return false;
}

// A fragment at each key frame, written out whole when the next key frame
// arrives; the empty moov up front lets a reader use every complete fragment.
constexpr const char *kFragmentedMovFlags = "frag_keyframe+empty_moov+default_base_moof";

void configure_encoder(AVCodecContext *encoder, const AVOutputFormat *format, int32_t width,
                       int32_t height) {
  encoder->codec_id = format->video_codec;
  encoder->codec_type = AVMEDIA_TYPE_VIDEO;
  encoder->width = width;
  encoder->height = height;
  encoder->time_base = kOutputTimeBase;
  encoder->framerate = av_inv_q(kOutputTimeBase);
  encoder->gop_size = kGopSize;
  encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  encoder->bit_rate = bit_rate_for_size(width, height);
  // Every picture's packet comes back from the call that sent the picture:
  // no B-frames to reorder and no frame threads to fill first.
  encoder->max_b_frames = 0;
  encoder->thread_count = 1;
}

// The muxer parameters: none for plain files; the fragmenting flags, and a
// flush after every write so each finished fragment reaches the file.
int apply_muxer_parameters(AVFormatContext *muxer, bool fragmented) {
  if (!fragmented) return 0;
  muxer->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  if (muxer->priv_data == nullptr) return AVERROR_OPTION_NOT_FOUND;
  return av_opt_set(muxer->priv_data, "movflags", kFragmentedMovFlags, 0);
}

// Under the codec lock: finds the encoder and opens it. Where the container's
// default encoder would hold pictures back (H.264 for Matroska, say),
// MPEG-4 Part 2 is used instead when the container takes it.
bool open_encoder(OutputData *output) {
  AVCodecContext *encoder = output->codec_context;
  pthread_mutex_lock(&AVCODEC_MUTEX);
  if (!returns_pictures_at_once(encoder->codec_id) &&
      avformat_query_codec(output->output_format, AV_CODEC_ID_MPEG4, FF_COMPLIANCE_NORMAL) == 1) {
    encoder->codec_id = AV_CODEC_ID_MPEG4;
  }
  const AVCodec *codec = avcodec_find_encoder(encoder->codec_id);
  const bool opened = codec != nullptr && avcodec_open2(encoder, codec, nullptr) >= 0;
  pthread_mutex_unlock(&AVCODEC_MUTEX);
  return opened && avcodec_parameters_from_context(output->video_stream->codecpar, encoder) >= 0;
}

// Notes whether the path just opened names a regular file, and which one:
// the output deletes nothing else (a device node, a link, a pipe), and not a
// file that has since taken its place.
void remember_file(OutputData *output, const char *path) {
  struct stat info;
  output->owns_file = lstat(path, &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
  if (output->owns_file) {
    output->file_device = static_cast<uint64_t>(info.st_dev);
    output->file_inode = static_cast<uint64_t>(info.st_ino);
  }
}

void delete_own_file(const OutputData *output) {
  struct stat info;
  if (!output->owns_file || output->file_name == nullptr) return;
  if (lstat(output->file_name, &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (static_cast<uint64_t>(info.st_dev) != output->file_device ||
      static_cast<uint64_t>(info.st_ino) != output->file_inode) {
    return;
  }
  unlink(output->file_name);
}

// Writes the trailer (for a file whose header was written), pushes out what
// the I/O buffer still holds and closes the file. Returns 0, or the first
// error: a buffered write that failed earlier, the trailer, the last flush or
// the close.
int close_file(OutputData *output, bool header_written) {
  AVFormatContext *muxer = output->format_context;
  int error = header_written ? av_write_trailer(muxer) : 0;
  if (muxer->pb != nullptr) {
    avio_flush(muxer->pb);
    if (error >= 0 && muxer->pb->error < 0) error = muxer->pb->error;
  }
  const int closed = avio_closep(&muxer->pb);
  if (error >= 0 && closed < 0) error = closed;
  output->file_open = 0;
  return error < 0 ? error : 0;
}

// When an output's file is deleted as it is released.
enum class Keep {
  kWithFrames,  // deleted when it holds no frame
  kIfFinished,  // also when it could not be finished
  kNever,       // always: the caller gives it up
};

// Finishes and releases an output. The trailer is written only for a file
// whose header was. Returns 0, or the error that left the file unfinished.
int release_output(OutputData *output, bool header_written, Keep keep = Keep::kWithFrames) {
  int error = 0;
  AVFormatContext *muxer = output->format_context;
  if (muxer != nullptr) {
    if (output->file_open) {
      error = close_file(output, header_written);
      const bool unfinished = error < 0 && keep != Keep::kWithFrames;
      if (output->frames_written == 0 || unfinished || keep == Keep::kNever)
        delete_own_file(output);
    }
    avformat_free_context(muxer);  // with it the stream and the muxer's data
    output->format_context = nullptr;
  }
  if (output->codec_context != nullptr) {
    pthread_mutex_lock(&AVCODEC_MUTEX);
    avcodec_free_context(&output->codec_context);
    pthread_mutex_unlock(&AVCODEC_MUTEX);
  }
  free_conversion_data(&output->rgb_conversion);
  av_freep(&output->encode_buffer);
  av_packet_free(&output->packet);
  free(output->file_name);
  free(output);
  return error;
}

OutputData *fail_output(OutputData *output, const char *message) {
  log_err(output->log_callback, "%s", message);
  release_output(output, false);
  return nullptr;
}

// The encoder with its muxer and buffer, without any file.
OutputData *alloc_encoder(const char *path, int32_t width, int32_t height, LogCallback log,
                          bool fragmented) {
  quiet_ffmpeg_log_under_codec_lock();
  auto *output = static_cast<OutputData *>(calloc(1, sizeof(OutputData)));
  if (output == nullptr) {
    log_err(log, "Couldn't allocate OutputData");
    return nullptr;
  }
  output->log_callback = log;

  const AVOutputFormat *format =
      path != nullptr ? av_guess_format(nullptr, path, nullptr) : nullptr;
  if (format == nullptr) format = av_guess_format("mp4", nullptr, nullptr);
  if (format == nullptr) return fail_output(output, "Couldn't retrieve the output format");
  output->output_format = format;

  if (avformat_alloc_output_context2(&output->format_context, format, nullptr, nullptr) < 0) {
    return fail_output(output, "Couldn't allocate the format context");
  }
  if (format->video_codec == AV_CODEC_ID_NONE) {
    log_err(log, "No video codec found for type %s", format->long_name);
    release_output(output, false);
    return nullptr;
  }

  output->video_stream = avformat_new_stream(output->format_context, nullptr);
  if (output->video_stream != nullptr) output->codec_context = avcodec_alloc_context3(nullptr);
  if (output->codec_context == nullptr) return fail_output(output, "Couldn't allocate the stream");
  output->video_stream->id = 0;
  configure_encoder(output->codec_context, format, width, height);
  output->video_stream->time_base = kOutputTimeBase;  // the muxer may choose another

  if (apply_muxer_parameters(output->format_context, fragmented) < 0) {
    return fail_output(output, "Couldn't set the format context parameters");
  }
  if (!open_encoder(output)) return fail_output(output, "Couldn't open the output codec");

  output->encode_buffer_size = encode_buffer_size_for_width(width);
  output->encode_buffer = static_cast<uint8_t *>(av_malloc(output->encode_buffer_size));
  output->packet = av_packet_alloc();
  if (output->encode_buffer == nullptr || output->packet == nullptr) {
    return fail_output(output, "Couldn't allocate the encoding buffer");
  }
  return output;
}

OutputData *alloc_output(const char *path, int32_t width, int32_t height, LogCallback log,
                         bool fragmented) {
  OutputData *output = alloc_encoder(path, width, height, log, fragmented);
  if (output == nullptr || path == nullptr) return output;

  AVFormatContext *muxer = output->format_context;
  muxer->url = av_strdup(path);
  output->file_name = strdup(path);
  const int opened = muxer->url == nullptr || output->file_name == nullptr
                         ? AVERROR(ENOMEM)
                         : avio_open2(&muxer->pb, path, AVIO_FLAG_WRITE, nullptr, nullptr);
  if (opened < 0) {
    // The reason after the name: "No such file or directory", "Read-only
    // file system", "No space left on device", "Is a directory", ...
    log_err(log, "Could not open the output file %s: %s", masked_source(path).c_str(),
            error_text(opened).c_str());
    release_output(output, false);
    return nullptr;
  }
  output->file_open = 1;
  remember_file(output, path);
  // The muxer may answer 1 (set up in its header call): only an error fails.
  int header = avformat_write_header(muxer, nullptr);
  if (header >= 0 && muxer->pb->error < 0) header = muxer->pb->error;
  if (header < 0) {
    log_err(log, "Could not write the file header: %s", error_text(header).c_str());
    release_output(output, false);
    return nullptr;
  }
  return output;
}

}  // namespace

extern "C" {

int32_t encode_buffer_size_for_width(int32_t width) {
  int32_t size = 200000;
  if (width > 320) size = static_cast<int32_t>(size * 1.5);
  if (width > 640) size = static_cast<int32_t>(size * 3.75);
  if (width > 1024) size = static_cast<int32_t>(size * 6);
  return size;
}

int64_t bit_rate_for_size(int32_t width, int32_t height) {
  const int64_t pixels = static_cast<int64_t>(width) * height;
  const auto bit_rate = static_cast<int64_t>(static_cast<double>(pixels) * 3.25);
  return bit_rate < kMinBitRate ? kMinBitRate : bit_rate;
}

OutputData *alloc_output_data(const char *path, int32_t width, int32_t height,
                              LogCallback log_callback) {
  return alloc_output(path, width, height, log_callback, false);
}

OutputData *alloc_output_data_fragmented(const char *path, int32_t width, int32_t height,
                                         LogCallback log) {
  return alloc_output(path, width, height, log, true);
}

void free_output_data(OutputData **output) {
  if (output == nullptr || *output == nullptr) return;
  release_output(*output, true);
  *output = nullptr;
}

int32_t finish_output_file(OutputData **output, bool complete) {
  if (output == nullptr || *output == nullptr) return -1;
  const LogCallback log = (*output)->log_callback;
  const bool kept = (*output)->file_open != 0 && complete && (*output)->frames_written > 0;
  const int error = release_output(*output, true, kept ? Keep::kIfFinished : Keep::kNever);
  *output = nullptr;
  if (error < 0) {
    char reason[AV_ERROR_MAX_STRING_SIZE];
    av_strerror(error, reason, sizeof reason);
    log_err(log, "Could not finish the output file: %s", reason);
  }
  return kept && error == 0 ? 0 : -1;
}
}
