// framewatch's per-frame analysis (background model, shadow removal,
// clean-up, labelling, merging, tracking, rules) against a typical OpenCV
// pipeline of the field (MOG2 with shadows, 3 x 3 opening and closing,
// 8-connected components, the same tracker and rules), single-threaded, on
// the same pre-rendered frames of a scene with two people passing.
//
// Reports frames per second of each at 640x480 and 320x240 and, at the end,
// the ratio framewatch / OpenCV per size (above 1: framewatch is faster).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "analysis.h"
#include "demo/scene.h"

using namespace framewatch;
using namespace tracksift;

namespace {

constexpr int32_t kFrames = 48;  // distinct frames, played in a loop

struct Frames {
  int32_t width, height;
  std::vector<std::vector<uint8_t>> rgb;
  PixelRules rules;
};

const Frames &frames(int32_t width) {
  static std::map<int32_t, Frames> cache;
  auto found = cache.find(width);
  if (found != cache.end()) return found->second;
  SceneSettings settings;
  settings.kind = SceneKind::Passing;
  settings.width = width;
  settings.height = width * 3 / 4;
  Scene scene(settings);
  Frames f{settings.width, settings.height, {}, {}};
  const int32_t first = scene.frame_count() / 2 - kFrames / 2;  // the people in view
  for (int32_t k = 0; k < kFrames; ++k) f.rgb.push_back(scene.render(first + k));
  std::string error;
  to_pixels(scene.rules(), f.width, f.height, &f.rules, &error);
  return cache.emplace(width, std::move(f)).first->second;
}

void Framewatch(benchmark::State &state) {
  const Frames &f = frames(static_cast<int32_t>(state.range(0)));
  Analyzer analyzer(f.rules, detector_settings_for(f.rules), tracker_settings_for(f.rules));
  int64_t n = 0;
  for (auto _ : state) {
    FrameResult r = analyzer.process(n, n * 100, f.rgb[n % kFrames].data());
    benchmark::DoNotOptimize(r.seen.data());
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}

void OpenCv(benchmark::State &state) {
  const Frames &f = frames(static_cast<int32_t>(state.range(0)));
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2(500, 16, true);
  const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
  const int32_t min_area = f.rules.min_area;
  Tracker tracker(tracker_settings_for(f.rules));
  EventLogic events(f.rules);
  cv::Mat foreground, mask, labels, stats, centroids;
  int64_t n = 0;
  for (auto _ : state) {
    cv::Mat rgb(f.height, f.width, CV_8UC3, const_cast<uint8_t *>(f.rgb[n % kFrames].data()));
    mog->apply(rgb, foreground);
    cv::threshold(foreground, mask, 200, 255, cv::THRESH_BINARY);  // shadows are 127
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, kernel);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel);
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<Detection> detections;
    for (int i = 1; i < count; ++i) {
      const int *s = stats.ptr<int>(i);
      if (s[cv::CC_STAT_AREA] < min_area) continue;
      const int l = s[cv::CC_STAT_LEFT], t = s[cv::CC_STAT_TOP];
      detections.push_back(
          {{l, t, l + s[cv::CC_STAT_WIDTH], t + s[cv::CC_STAT_HEIGHT]}, s[cv::CC_STAT_AREA]});
    }
    TrackerUpdate update = tracker.update(detections);
    std::vector<tracksift::Event> e = events.update(n, n * 100, update, tracker.tracks());
    benchmark::DoNotOptimize(e.data());
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}

// Prints the usual table, then framewatch / OpenCV frames per second per size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      auto items = run.counters.find("items_per_second");
      if (run.run_type != Run::RT_Iteration || items == run.counters.end()) continue;
      rates_[run.benchmark_name()] = items->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char *size : {"640", "320"}) {
      const auto ours = rates_.find(std::string("Framewatch/") + size);
      const auto theirs = rates_.find(std::string("OpenCv/") + size);
      if (ours == rates_.end() || theirs == rates_.end() || theirs->second <= 0) continue;
      std::printf("width %s: framewatch %.1f frames/s, OpenCV %.1f frames/s, ratio %.2f\n", size,
                  ours->second, theirs->second, ours->second / theirs->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

BENCHMARK(Framewatch)->Arg(640)->Arg(320)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenCv)->Arg(640)->Arg(320)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
