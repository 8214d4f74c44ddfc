// Pictures per second of encode_and_write_frame and encode_and_write_rgb,
// and the same work side by side with the ffmpeg tool (same pictures, same
// settings). Counters: CPU milliseconds per picture of ours and of ffmpeg,
// and their ratio (ours / ffmpeg).
#include <math.h>

#include <algorithm>
#include <functional>

#include <benchmark/benchmark.h>

#include "bench_support.h"

namespace {

// The raw files that ffmpeg reads hold exactly these 60 pictures, and each side cycles through
// them, so both encode the same content.
constexpr int kDistinctPictures = 60;

// CPU milliseconds per picture of `run` (passes over the pictures -> CPU
// seconds): the difference of 5 passes and 2 passes, so that start-up and
// finishing costs drop out, each the best of five rounds on a busy machine.
double marginal_ms_per_picture(const std::function<double(int)> &run) {
  // Both start at infinity so the first round sets them; a failed run returns -1, which std::min
  // keeps, so one failure in any round makes the result -1.
  double two = INFINITY, five = INFINITY;
  for (int round = 0; round < 5; ++round) {
    two = std::min(two, run(2));
    five = std::min(five, run(5));
  }
  if (two < 0 || five < 0) return -1;
  // Three extra passes of 60 pictures each: e.g. 5 passes at 1.50 s and 2 passes at 0.60 s give
  // 0.90 s * 1000 / 180 = 5 ms per picture.
  return (five - two) * 1000.0 / (3 * kDistinctPictures);
}

// ffmpeg encoding a raw file of kDistinctPictures pictures, `passes` times.
double ffmpeg_run(const std::string &raw, const char *pix_fmt, int width, int height,
                  const std::string &out, int passes) {
  // The options before -i describe the headerless raw input; -stream_loop plays it `passes` times,
  // e.g. passes 5 gives loop 4 and 300 pictures.
  std::vector<std::string> args{
      "-threads",     "1",
      "-stream_loop", std::to_string(passes - 1),
      "-f",           "rawvideo",
      "-pix_fmt",     pix_fmt,
      "-s",           std::to_string(width) + "x" + std::to_string(height),
      "-r",           "30",
      "-i",           raw,
      "-sws_flags",   "fast_bilinear"};
  const std::vector<std::string> options = bench::ffmpeg_encoder_options(width, height);
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(out);
  return bench::ffmpeg_cpu_seconds(args);
}

// Ours: a new output, `pictures` pictures through `encode`, the output freed.
double our_run(const std::string &path, int width, int height, int pictures,
               const std::function<int32_t(OutputData *, int)> &encode) {
  // The clock starts before alloc_output_data, so set-up and closing are counted;
  // marginal_ms_per_picture removes them by subtracting the 2-pass run.
  const double before = bench::self_cpu_seconds();
  OutputData *output = alloc_output_data(path.c_str(), width, height, nullptr);
  if (output == nullptr) return -1;
  bool ok = true;
  // Stops at the first nonzero return; the output is still freed, but the run then reports -1.
  for (int i = 0; i < pictures && ok; ++i) ok = encode(output, i) == 0;
  free_output_data(&output);
  return ok ? bench::self_cpu_seconds() - before : -1;
}

void compare(benchmark::State &state, const std::function<double(int)> &ours,
             const std::function<double(int)> &ffmpeg) {
  const double ours_ms = marginal_ms_per_picture(ours);
  const double ffmpeg_ms = marginal_ms_per_picture(ffmpeg);
  state.counters["ours_cpu_ms"] = ours_ms;
  state.counters["ffmpeg_cpu_ms"] = ffmpeg_ms;
  state.counters["ratio"] = ours_ms > 0 && ffmpeg_ms > 0 ? ours_ms / ffmpeg_ms : -1;
}

// Each iteration encodes one picture into a single output that stays open for the whole loop; pts
// keeps rising while the pictures repeat modulo 60.
void BM_EncodeAndWriteFrame(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::string dir = bench::make_bench_dir();
  const std::string path = dir + "/ours.mp4";
  OutputData *output = alloc_output_data(path.c_str(), width, height, nullptr);
  if (output == nullptr) {
    state.SkipWithError("alloc_output_data failed");
    return;
  }
  // The pictures are converted with a conversion made for this output, so the output must exist
  // first.
  bench::YuvPictures pictures(output, width, height, kDistinctPictures);
  int64_t pts = 0;
  for (auto _ : state) {
    AVFrame *picture = pictures.at(static_cast<size_t>(pts));
    picture->pts = pts++;
    if (encode_and_write_frame(output, picture, nullptr) != 0) {
      state.SkipWithError("encode_and_write_frame failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Freed before compare, whose runs open new outputs at the same path.
  free_output_data(&output);

  const std::string raw = dir + "/pictures.yuv";
  pictures.write_raw(raw);
  // Each run starts at i = 0, so pts is set again on the shared frames, whose pts the timed loop
  // above left high.
  const auto encode = [&](OutputData *out, int i) {
    AVFrame *picture = pictures.at(static_cast<size_t>(i));
    picture->pts = i;
    return encode_and_write_frame(out, picture, nullptr);
  };
  compare(
      state,
      [&](int passes) { return our_run(path, width, height, passes * kDistinctPictures, encode); },
      [&](int passes) {
        return ffmpeg_run(raw, "yuv420p", width, height, dir + "/ffmpeg.mp4", passes);
      });
  bench::remove_bench_dir(dir);
}
BENCHMARK(BM_EncodeAndWriteFrame)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond);

void BM_EncodeAndWriteRgb(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::string dir = bench::make_bench_dir();
  const std::string path = dir + "/ours.mp4";
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < kDistinctPictures; ++i) {
    pictures.push_back(bench::make_rgb_picture(width, height, i));
  }
  const auto encode = [&](OutputData *out, int i) {
    // Milliseconds at 30 pictures per second, matching ffmpeg's -r 30: e.g. i = 3 gives 100.
    int64_t timestamp = int64_t{i} * 1000 / 30;
    return encode_and_write_rgb(out, pictures[i % kDistinctPictures].data(), width, height,
                                &timestamp);
  };
  OutputData *output = alloc_output_data(path.c_str(), width, height, nullptr);
  if (output == nullptr) {
    state.SkipWithError("alloc_output_data failed");
    return;
  }
  int index = 0;
  for (auto _ : state) {
    if (encode(output, index++) != 0) {
      state.SkipWithError("encode_and_write_rgb failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  free_output_data(&output);

  // 60 rgb24 pictures of width * height * 3 bytes back to back; ffmpeg splits them using -pix_fmt
  // rgb24 and -s.
  const std::string raw = dir + "/pictures.rgb";
  FILE *file = fopen(raw.c_str(), "wb");
  for (const auto &picture : pictures) fwrite(picture.data(), 1, picture.size(), file);
  fclose(file);
  compare(
      state,
      [&](int passes) { return our_run(path, width, height, passes * kDistinctPictures, encode); },
      [&](int passes) {
        return ffmpeg_run(raw, "rgb24", width, height, dir + "/ffmpeg.mp4", passes);
      });
  bench::remove_bench_dir(dir);
}
BENCHMARK(BM_EncodeAndWriteRgb)->Args({320, 240})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
