// Shared by the framepipe benchmarks: pictures to encode, and the cost of
// the ffmpeg command-line tool doing the same work, as CPU time (user +
// system) so that the waits of a shared machine weigh as little as possible.
#ifndef FRAMEPIPE_BENCH_SUPPORT_H
#define FRAMEPIPE_BENCH_SUPPORT_H

#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "internal.h"
#include "media_support.h"

extern char **environ;

namespace bench {

inline double cpu_seconds(const rusage &usage) {
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

// CPU seconds this process has used so far.
inline double self_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return cpu_seconds(usage);
}

// Runs ffmpeg with `args` ("-nostdin -v error -y" first) and returns the CPU
// seconds it used, or a negative value when it failed.
inline double ffmpeg_cpu_seconds(const std::vector<std::string> &args) {
  std::vector<std::string> argv{FFMPEG_EXE, "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> pointers;
  for (std::string &arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  pid_t pid = 0;
  if (posix_spawn(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return cpu_seconds(after) - cpu_seconds(before);
}

// Encoder settings of alloc_output_data as ffmpeg options: MPEG-4 Part 2,
// one thread, key frame every 15 pictures, no B-frames, global headers.
inline std::vector<std::string> ffmpeg_encoder_options(int width, int height) {
  long long bit_rate = static_cast<long long>(static_cast<double>(width * height) * 3.25);
  if (bit_rate < 400000) bit_rate = 400000;
  return {"-filter_threads",
          "1",
          "-c:v",
          "mpeg4",
          "-threads",
          "1",
          "-g",
          "15",
          "-bf",
          "0",
          "-b:v",
          std::to_string(bit_rate),
          "-flags",
          "+global_header",
          "-pix_fmt",
          "yuv420p"};
}

// A folder for the benchmark's files, removed at exit by the caller.
inline std::string make_bench_dir() {
  char pattern[] = "/tmp/framepipe_bench_XXXXXX";
  return mkdtemp(pattern) != nullptr ? pattern : "/tmp";
}

inline void remove_bench_dir(const std::string &dir) {
  nftw(
      dir.c_str(), [](const char *path, const struct stat *, int, FTW *) { return remove(path); },
      16, FTW_DEPTH | FTW_PHYS);
}

// The tests' moving RGB picture (media_test::make_rgb_picture) is the
// benchmarks' picture too.
using media_test::make_rgb_picture;

// `count` pictures in the encoder's format (YUV 4:2:0, packed planes), made
// from make_rgb_picture with the library's own conversion.
class YuvPictures {
 public:
  YuvPictures(OutputData *output, int width, int height, int count) {
    ConversionData *conversion = alloc_conversion_data(width, height, AV_PIX_FMT_RGB24, output);
    const int size = picture_buffer_size(AV_PIX_FMT_YUV420P, width, height);
    for (int i = 0; i < count && conversion != nullptr; ++i) {
      const std::vector<uint8_t> rgb = make_rgb_picture(width, height, i);
      const uint8_t *planes[4] = {rgb.data()};
      const int strides[4] = {width * 3};
      sws_scale(conversion->scale_context, planes, strides, 0, height,
                conversion->target_frame->data, conversion->target_frame->linesize);
      auto *buffer = static_cast<uint8_t *>(av_malloc(size));
      memcpy(buffer, conversion->target_buffer, size);
      AVFrame *frame = av_frame_alloc();
      bind_picture_buffer(frame, buffer, AV_PIX_FMT_YUV420P, width, height);
      buffers_.push_back(buffer);
      frames_.push_back(frame);
    }
    free_conversion_data(&conversion);
    frame_bytes_ = width * height * 3 / 2;
  }
  ~YuvPictures() {
    for (AVFrame *&frame : frames_) av_frame_free(&frame);
    for (uint8_t *buffer : buffers_) av_free(buffer);
  }
  size_t count() const { return frames_.size(); }
  AVFrame *at(size_t index) const { return frames_[index % frames_.size()]; }
  // The pictures one after another as a raw yuv420p file for ffmpeg.
  bool write_raw(const std::string &path) const {
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    for (uint8_t *buffer : buffers_) fwrite(buffer, 1, frame_bytes_, file);
    return fclose(file) == 0;
  }

 private:
  std::vector<AVFrame *> frames_;
  std::vector<uint8_t *> buffers_;
  size_t frame_bytes_ = 0;
};

}  // namespace bench

#endif
