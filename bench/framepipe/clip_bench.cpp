// Seconds of video per second of create_sub_clip over a 60-second 640x480
// recording, side by side with the ffmpeg tool re-encoding the same file
// with the same settings. Counters: CPU seconds of ours and of ffmpeg for
// the whole clip, and their ratio (ours / ffmpeg).
#include <math.h>

#include <algorithm>

#include <benchmark/benchmark.h>

#include "bench_support.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kSeconds = 60;
constexpr int kPicturesPerSecond = 30;
constexpr int kRounds = 3;

// A 60-second recording at 30 pictures per second, written by our encoder.
bool write_recording(const std::string &path) {
  OutputData *output = alloc_output_data(path.c_str(), kWidth, kHeight, nullptr);
  if (output == nullptr) return false;
  bench::YuvPictures pictures(output, kWidth, kHeight, 90);
  bool ok = true;
  for (int i = 0; i < kSeconds * kPicturesPerSecond && ok; ++i) {
    AVFrame *picture = pictures.at(static_cast<size_t>(i));
    picture->pts = i;
    ok = encode_and_write_frame(output, picture, nullptr) == 0;
  }
  free_output_data(&output);
  return ok;
}

void BM_CreateSubClip(benchmark::State &state) {
  const std::string dir = bench::make_bench_dir();
  const std::string recording = dir + "/recording.mp4";
  const std::string clip = dir + "/clip.mp4";
  if (!write_recording(recording)) {
    state.SkipWithError("could not write the recording");
    return;
  }
  double ours = INFINITY;
  for (auto _ : state) {
    const double before = bench::self_cpu_seconds();
    if (create_sub_clip(recording.c_str(), clip.c_str(), 0, kSeconds * 1000, nullptr) != 0) {
      state.SkipWithError("create_sub_clip failed");
      break;
    }
    ours = std::min(ours, bench::self_cpu_seconds() - before);
  }
  state.counters["video_s_per_s"] = benchmark::Counter(
      static_cast<double>(kSeconds) * state.iterations(), benchmark::Counter::kIsRate);

  std::vector<std::string> args{"-threads", "1", "-i", recording};
  const std::vector<std::string> options = bench::ffmpeg_encoder_options(kWidth, kHeight);
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(dir + "/ffmpeg.mp4");
  double ffmpeg = INFINITY;
  for (int round = 0; round < kRounds; ++round) {
    const double used = bench::ffmpeg_cpu_seconds(args);
    if (used >= 0) ffmpeg = std::min(ffmpeg, used);
  }
  state.counters["ours_cpu_s"] = ours;
  state.counters["ffmpeg_cpu_s"] = ffmpeg;
  state.counters["ratio"] = isfinite(ffmpeg) ? ours / ffmpeg : -1;
  bench::remove_bench_dir(dir);
}
BENCHMARK(BM_CreateSubClip)->Iterations(kRounds)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
