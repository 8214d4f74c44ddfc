/*
 * Implements the shared benchmark cases and helpers: scenes and masks built once in function-local
 * statics, pixsift cases that warm the background model before timing, copy baselines for the
 * model's state, and the TimeCollector reporter. Cases take frames from the static scene by a
 * running index. foregroundMasks gives the labelling cases the masks that a warmed model produced.
 * TimeCollector gathers each repetition's CPU time during RunSpecifiedBenchmarks, so its
 * nanoseconds and repetitions are meaningful only after that call.
 */
#include "pixsift_cases.h"

#include "pixsift.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pixsift_bench {

using bench_scene::kHeight;
using bench_scene::kPixels;
using bench_scene::kWidth;

namespace {

// The number of frames in each scene and of precomputed foreground masks.
constexpr int kSceneFrames = 64;

struct ModelDeleter {
  // The release call takes the pointer's address, so unique_ptr needs this deleter.
  void operator()(PixelBackgroundModel *model) const { cvReleasePixelBackgroundGMM(&model); }
};

// A background model with its output masks, fed frame by frame.
struct BackgroundRun {
  // Members are initialised in declaration order. rate is declared before foreground and shadow,
  // so its size is ready when they are sized from it. The rate buffer starts at zero.
  explicit BackgroundRun(int width = kWidth, int height = kHeight)
      : model(cvCreatePixelBackgroundGMM(width, height)),
        rate(static_cast<std::size_t>(width) * height, 0),
        foreground(rate.size()),
        shadow(rate.size()) {}

  void update(const bench_scene::Frame &f) {
    // The frame's y, cb and cr planes must match the size the model was created with.
    cvUpdatePixelBackgroundGMM(model.get(), rate.data(), f.y.data(), f.cb.data(), f.cr.data(),
                               foreground.data(), shadow.data());
  }

  std::unique_ptr<PixelBackgroundModel, ModelDeleter> model;
  std::vector<unsigned char> rate, foreground, shadow;
};

}  // namespace

const bench_scene::Scene &scene() {
  // Built on the first call only, so its cost falls outside every timed loop that uses it later.
  static const bench_scene::Scene frames = bench_scene::makeScene(kSceneFrames);
  return frames;
}

const bench_scene::Scene &largeScene() {
  static const bench_scene::Scene frames = bench_scene::makeScene(kSceneFrames, 640, 480);
  return frames;
}

const std::vector<unsigned char> &singlesMask() {
  static const std::vector<unsigned char> mask = [] {
    std::vector<unsigned char> m(kPixels, 0);
    for (int y = 0; y < kHeight; y += 2) {
      // Sets every second pixel of every second row.
      for (int x = 0; x < kWidth; x += 2) m[y * kWidth + x] = 1;
    }
    return m;
  }();
  return mask;
}

const std::vector<unsigned char> &checkerboardMask() {
  static const std::vector<unsigned char> mask = [] {
    std::vector<unsigned char> m(kPixels, 0);
    for (int y = 0; y < kHeight; ++y) {
      // Sets the pixels where x + y is even.
      for (int x = 0; x < kWidth; ++x) m[y * kWidth + x] = (x + y) % 2 == 0;
    }
    return m;
  }();
  return mask;
}

const std::vector<std::vector<unsigned char>> &foregroundMasks() {
  static const std::vector<std::vector<unsigned char>> masks = [] {
    BackgroundRun run;
    // The masks come from a model that has already seen the warm-up frames, so they look like
    // steady-state foreground.
    for (int f = 0; f < kWarmUpFrames; ++f) run.update(scene().frame(f));
    std::vector<std::vector<unsigned char>> out;
    for (int f = 0; f < kSceneFrames; ++f) {
      run.update(scene().frame(kWarmUpFrames + f));
      // Each mask is copied out, because run.foreground is overwritten by the next update.
      out.push_back(run.foreground);
    }
    return out;
  }();
  return masks;
}

void countFrames(benchmark::State &state) {
  using benchmark::Counter;
  // The rate counter divides value times iterations by the elapsed time, and the inversion turns
  // that into seconds per frame: 1000 iterations in 0.5 s give 0.5 ms. per_pixel does the same
  // with kPixels as the value.
  state.counters["per_frame"] = Counter(1, Counter::kIsIterationInvariantRate | Counter::kInvert);
  state.counters["per_pixel"] =
      Counter(kPixels, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void UpdatePixelBackgroundGMM(benchmark::State &state) {
  BackgroundRun run;
  std::size_t f = 0;
  // The warm-up is untimed, and the timed frames continue from index kWarmUpFrames.
  for (; f < kWarmUpFrames; ++f) run.update(scene().frame(f));
  for (auto _ : state) {
    run.update(scene().frame(f++));
    benchmark::DoNotOptimize(run.foreground.data());
  }
  countFrames(state);
}

namespace {

// Copies the state's size per iteration, cycling over `copies` buffer pairs.
void copyState(benchmark::State &state, std::size_t copies) {
  // The size of the model's state, taken as a whole number of bytes.
  const std::size_t bytes = static_cast<std::size_t>(kGmmStateBytes);
  std::vector<std::vector<unsigned char>> from, to;
  for (std::size_t c = 0; c < copies; ++c) {
    // Filling the buffers writes every page before timing starts.
    from.emplace_back(bytes, 1);
    to.emplace_back(bytes, 2);
  }
  std::size_t c = 0;
  for (auto _ : state) {
    std::memcpy(to[c].data(), from[c].data(), bytes);
    benchmark::DoNotOptimize(to[c].data());
    benchmark::ClobberMemory();
    // With 16 pairs each buffer comes back only every 16th iteration. With 1 pair the same two
    // buffers are reused every time.
    c = (c + 1) % copies;
  }
  // Counts one state size per copy, so the reported throughput matches the bytes of one frame's
  // state.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  countFrames(state);
}

}  // namespace

void GmmStateMemcpy(benchmark::State &state) {
  // 16 pairs (about 200 MB) so that every copy streams from and to memory,
  // as the model's state does between frames of a real pipeline.
  copyState(state, 16);
}

void GmmStateMemcpyInCache(benchmark::State &state) { copyState(state, 1); }

namespace {

// Labels one mask of the scene's size per iteration, label reset included.
template <typename NextMask>
void labelMasks(benchmark::State &state, NextMask next) {
  // The label buffer has two extra rows and two extra columns beyond the mask.
  std::vector<int> labels((kHeight + 2) * (kWidth + 2));
  int objects = 0;
  for (auto _ : state) {
    std::memset(labels.data(), 0, labels.size() * sizeof(int));  // required by the call
    LabeledObjInfoStruct *table = nullptr;
    // The returned object count adds up across iterations, and the table the call allocates is
    // freed every time.
    objects += ::FindObjects(kHeight, kWidth, next(), labels.data(), &table);
    FreeInfoStructs(table);
  }
  // kAvgIterations divides the summed count by the iterations, which gives objects per frame.
  state.counters["records"] = benchmark::Counter(objects, benchmark::Counter::kAvgIterations);
  countFrames(state);
}

}  // namespace

void FindObjects(benchmark::State &state) {
  const auto &masks = foregroundMasks();
  std::size_t f = 0;
  labelMasks(state, [&] { return masks[f++ % masks.size()].data(); });
}

void FindObjectsSingles(benchmark::State &state) {
  labelMasks(state, [] { return singlesMask().data(); });
}

void FindObjectsCheckerboard(benchmark::State &state) {
  labelMasks(state, [] { return checkerboardMask().data(); });
}

// Converts the frame's RGB into planes of its own instead of using the scene's precomputed planes,
// so the colour conversion is timed together with the update.
void ColourAndUpdate(benchmark::State &state) {
  BackgroundRun run;
  std::vector<float> y(kPixels), cb(kPixels), cr(kPixels);
  auto step = [&](const bench_scene::Frame &f) {
    ::RGBtoYCbCr(kWidth, kHeight, f.rgb.data(), y.data(), cb.data(), cr.data());
    cvUpdatePixelBackgroundGMM(run.model.get(), run.rate.data(), y.data(), cb.data(), cr.data(),
                               run.foreground.data(), run.shadow.data());
  };
  std::size_t f = 0;
  for (; f < kWarmUpFrames; ++f) step(scene().frame(f));
  for (auto _ : state) {
    step(scene().frame(f++));
    benchmark::DoNotOptimize(run.foreground.data());
  }
  countFrames(state);
}

void AnalysisStep(benchmark::State &state) {
  // The argument 640 selects the 640 x 480 scene, and any other value selects the default scene.
  const bench_scene::Scene &frames = state.range(0) == 640 ? largeScene() : scene();
  const int width = frames.width, height = frames.height;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  BackgroundRun run(width, height);
  std::vector<float> y(pixels), cb(pixels), cr(pixels);
  std::vector<int> labels(static_cast<std::size_t>(height + 2) * (width + 2));
  int objects = 0;
  auto step = [&](const bench_scene::Frame &f) {
    ::RGBtoYCbCr(width, height, f.rgb.data(), y.data(), cb.data(), cr.data());
    cvUpdatePixelBackgroundGMM(run.model.get(), run.rate.data(), y.data(), cb.data(), cr.data(),
                               run.foreground.data(), run.shadow.data());
    // The labels are cleared every frame, as in labelMasks.
    std::memset(labels.data(), 0, labels.size() * sizeof(int));
    LabeledObjInfoStruct *table = nullptr;
    objects += ::FindObjects(height, width, run.foreground.data(), labels.data(), &table);
    FreeInfoStructs(table);
  };
  std::size_t f = 0;
  for (; f < kWarmUpFrames; ++f) step(frames.frame(f));
  // Resets the count so the records counter covers only the timed frames.
  objects = 0;
  for (auto _ : state) {
    step(frames.frame(f++));
    benchmark::DoNotOptimize(labels.data());
  }
  state.counters["records"] = benchmark::Counter(objects, benchmark::Counter::kAvgIterations);
  // Sets only per_frame, because countFrames would give a per-pixel figure for the default size
  // rather than this run's size.
  state.counters["per_frame"] = benchmark::Counter(
      1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void GaussianBlur5(benchmark::State &state) {
  std::vector<float> plane(kPixels);
  std::size_t f = 0;
  for (auto _ : state) {
    // A fresh frame each time: repeated blurring would decay into denormals.
    const std::vector<float> &source = scene().frame(f++).y;
    // The copy is timed together with the blur, which works in place on plane.
    std::memcpy(plane.data(), source.data(), kPixels * sizeof(float));
    const int result = applyGaussianBlur(plane.data(), kHeight, kWidth, kWidth, 1, 1.0f, 5);
    benchmark::DoNotOptimize(result);
  }
  countFrames(state);
}

void RGBtoYCbCr(benchmark::State &state) {
  std::vector<float> y(kPixels), cb(kPixels), cr(kPixels);
  std::size_t f = 0;
  for (auto _ : state) {
    ::RGBtoYCbCr(kWidth, kHeight, scene().frame(f++).rgb.data(), y.data(), cb.data(), cr.data());
    benchmark::DoNotOptimize(y.data());
  }
  countFrames(state);
}

void RGBtoCieL(benchmark::State &state) {
  std::vector<unsigned char> lightness(kPixels);
  std::size_t f = 0;
  for (auto _ : state) {
    ::RGBtoCieL(kWidth, kHeight, scene().frame(f++).rgb.data(), lightness.data());
    benchmark::DoNotOptimize(lightness.data());
  }
  countFrames(state);
}

void ConvertAll(benchmark::State &state) {
  // history is passed as both input and output, so it carries over from frame to frame.
  std::vector<float> history(kPixels, 0.0f);
  std::vector<unsigned char> quiet(kPixels, 0), change(kPixels);
  // Starts at 1 so that frame f - 1 always exists as the previous frame.
  std::size_t f = 1;
  for (auto _ : state) {
    ::ConvertAll(kWidth, kHeight, scene().frame(f).y.data(), scene().frame(f - 1).y.data(), 100,
                 history.data(), history.data(), quiet.data(), change.data());
    ++f;
    benchmark::DoNotOptimize(change.data());
  }
  countFrames(state);
}

void HistogramRgb(benchmark::State &state) {
  std::vector<float> histogram(4096, 0.0f);
  // An all-ones mask over the full frame rectangle, so the histogram counts every pixel.
  const std::vector<unsigned char> everywhere(kPixels, 1);
  std::size_t f = 0;
  for (auto _ : state) {
    ::HistogramRgb(kHeight, kWidth, scene().frame(f++).rgb.data(), 0, kWidth, 0, kHeight,
                   everywhere.data(), kWidth, histogram.data());
    benchmark::DoNotOptimize(histogram.data());
  }
  countFrames(state);
}

// Records each repetition's CPU time in nanoseconds under "function" or "function/args".
// GetAdjustedCPUTime is in the run's time unit, so 250 with microseconds becomes 250 / 1e6 * 1e9 =
// 250000 ns. Runs that failed are not recorded.
void TimeCollector::ReportRuns(const std::vector<Run> &runs) {
  // Shown: single runs, and only the aggregates of repeated ones.
  std::vector<Run> shown;
  for (const Run &run : runs) {
    if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      times_[name].push_back(run.GetAdjustedCPUTime() /
                             benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9);
    }
    // Repeated runs show only their aggregates, and single runs show themselves.
    if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

double TimeCollector::nanoseconds(const std::string &name) const {
  return spreadOf(repetitions(name)).median;
}

const std::vector<double> &TimeCollector::repetitions(const std::string &name) const {
  // A static empty vector, so the reference returned for unknown names stays valid.
  static const std::vector<double> none;
  const auto it = times_.find(name);
  return it == times_.end() ? none : it->second;
}

Spread spreadOf(std::vector<double> values) {
  if (values.empty()) return Spread{0, 0, 0};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // An even count averages the two middle values: 1, 2, 3, 4 gives 2.5. The result is the median,
  // the smallest and the largest value.
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return Spread{median, values.front(), values.back()};
}

std::vector<char *> withComparisonDefaults(int argc, char **argv) {
  // Static char arrays, because benchmark takes non-const char pointers that must outlive this
  // call.
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char *> args{argv[0], repetitions, interleaving};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  // Ends the list with a null pointer, as argv is, and main leaves it out of its count.
  args.push_back(nullptr);
  return args;
}

}  // namespace pixsift_bench
