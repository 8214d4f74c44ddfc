// pixsift against OpenCV on the same frames, single-threaded: background
// subtraction (4 mixtures, shadows on), 8-connected components with
// statistics, a 5 x 5 float Gaussian blur, RGB to three float planes and CIE
// lightness. Each pair prints the ratio OpenCV time / pixsift time (median and
// range over the repetitions), then the cost of a host's whole analysis step.
#include "pixsift_cases.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace pb = pixsift_bench;
using bench_scene::kHeight;
using bench_scene::kPixels;
using bench_scene::kWidth;

namespace {

// Wraps frame f of the static scene without copying, so the Mat stays valid as long as the scene
// does.
cv::Mat rgbFrame(std::size_t f) {
  return cv::Mat(kHeight, kWidth, CV_8UC3,
                 const_cast<unsigned char *>(pb::scene().frame(f).rgb.data()));
}

// MOG2 keeps its default history and threshold. The 4 mixtures, shadow detection and warm-up
// length match the pixsift background case, so both time models that have already settled.
void OpenCvMog2(benchmark::State &state) {
  cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2();
  mog->setNMixtures(4);
  mog->setDetectShadows(true);
  cv::Mat foreground;
  std::size_t f = 0;
  // The warm-up runs outside the timed loop, and f carries on from there so timing starts on
  // frames the model has not seen.
  for (; f < pb::kWarmUpFrames; ++f) mog->apply(rgbFrame(f), foreground);
  for (auto _ : state) {
    mog->apply(rgbFrame(f++), foreground);
    benchmark::DoNotOptimize(foreground.data);
  }
  pb::countFrames(state);
}

// Each iteration labels the mask that next() returns, as 8-bit single-channel data, with
// 8-connectivity and the BBDT algorithm. Any nonzero pixel counts as foreground, so the 0/1 masks
// need no conversion.
template <typename NextMask>
void labelWithStats(benchmark::State &state, NextMask next) {
  cv::Mat labels, stats, centroids;
  for (auto _ : state) {
    cv::Mat mask(kHeight, kWidth, CV_8UC1, const_cast<unsigned char *>(next()));
    const int n =
        cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S, cv::CCL_BBDT);
    benchmark::DoNotOptimize(n);
  }
  pb::countFrames(state);
}

void OpenCvConnectedComponents(benchmark::State &state) {
  const auto &masks = pb::foregroundMasks();
  std::size_t f = 0;
  // Cycles through the precomputed scene masks: f modulo their count.
  labelWithStats(state, [&] { return masks[f++ % masks.size()].data(); });
}

void OpenCvConnectedComponentsSingles(benchmark::State &state) {
  // Every second pixel of every second row is set, so no two set pixels touch even diagonally and
  // each one is its own component.
  labelWithStats(state, [] { return pb::singlesMask().data(); });
}

void OpenCvConnectedComponentsCheckerboard(benchmark::State &state) {
  // Under 8-connectivity the diagonal neighbours join, so all the set pixels of the checkerboard
  // form one component.
  labelWithStats(state, [] { return pb::checkerboardMask().data(); });
}

// Packed RGB to three float planes: scale to 0..1, convert, split.
void OpenCvYCrCb(benchmark::State &state) {
  // The output Mats keep their buffers between iterations, and the planes are created at the right
  // size and type so split can reuse them.
  cv::Mat scaled, converted;
  std::vector<cv::Mat> planes(3);
  for (int c = 0; c < 3; ++c) planes[c].create(kHeight, kWidth, CV_32F);
  std::size_t f = 0;
  for (auto _ : state) {
    // The scaling to 0..1 happens in the timed loop because the pixsift conversion also produces
    // float planes from bytes.
    rgbFrame(f++).convertTo(scaled, CV_32F, 1.0 / 255.0);
    // OpenCV gives the channels in the order Y, Cr, Cb. The plane order differs from pixsift's Y,
    // Cb, Cr, but the work is the same.
    cv::cvtColor(scaled, converted, cv::COLOR_RGB2YCrCb);
    cv::split(converted, planes);
    benchmark::DoNotOptimize(planes[0].data);
  }
  pb::countFrames(state);
}

void OpenCvLab(benchmark::State &state) {
  cv::Mat lab;
  std::size_t f = 0;
  for (auto _ : state) {
    // This computes all three Lab channels while pixsift computes lightness only, which is why
    // main gives this pair no ratio goal.
    cv::cvtColor(rgbFrame(f++), lab, cv::COLOR_LRGB2Lab);
    benchmark::DoNotOptimize(lab.data);
  }
  pb::countFrames(state);
}

void OpenCvGaussianBlur5(benchmark::State &state) {
  cv::Mat plane(kHeight, kWidth, CV_32F), blurred;
  std::size_t f = 0;
  for (auto _ : state) {
    // Same copy-in as the pixsift case, which blurs in place.
    std::memcpy(plane.ptr<float>(), pb::scene().frame(f++).y.data(), kPixels * sizeof(float));
    // Sigma 1 in both directions with a zero-filled border, on the same 5 x 5 size as the pixsift
    // case.
    cv::GaussianBlur(plane, blurred, cv::Size(5, 5), 1.0, 1.0, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(blurred.data);
  }
  pb::countFrames(state);
}

// The copy-in that both blur cases start with, alone: the part of their
// times that no blur can shorten, subtracted for the blur-only ratio.
void GaussianBlurCopyIn(benchmark::State &state) {
  std::vector<float> plane(kPixels);
  std::size_t f = 0;
  for (auto _ : state) {
    std::memcpy(plane.data(), pb::scene().frame(f++).y.data(), kPixels * sizeof(float));
    benchmark::DoNotOptimize(plane.data());
    // ClobberMemory makes the copied bytes count as observed, so the memcpy cannot be dropped.
    benchmark::ClobberMemory();
  }
  pb::countFrames(state);
}

}  // namespace

// BENCHMARK turns the argument into the case's name, so the pixsift cases are named with their
// "pb::" prefix, and main looks them up by exactly those strings.
BENCHMARK(pb::GaussianBlur5)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenCvGaussianBlur5)->Unit(benchmark::kMicrosecond);
BENCHMARK(GaussianBlurCopyIn)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::UpdatePixelBackgroundGMM)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenCvMog2)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::RGBtoYCbCr)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenCvYCrCb)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::ColourAndUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::FindObjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenCvConnectedComponents)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::FindObjectsSingles)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenCvConnectedComponentsSingles)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::FindObjectsCheckerboard)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenCvConnectedComponentsCheckerboard)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::RGBtoCieL)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenCvLab)->Unit(benchmark::kMicrosecond);
// Each Arg adds a separate run named "pb::AnalysisStep/320" or "pb::AnalysisStep/640", the names
// main reads back.
BENCHMARK(pb::AnalysisStep)->Arg(320)->Arg(640)->Unit(benchmark::kMicrosecond);

namespace {

// One row per pair: medians of both, and OpenCV / pixsift over the
// repetitions (the i-th repetition of one against the i-th of the other).
void printRatio(const pb::TimeCollector &times, const char *what, const char *ours,
                const char *theirs, double goal) {
  // Unknown names give an empty vector, which leaves ratios empty so the row is skipped.
  const std::vector<double> &a = times.repetitions(ours);
  const std::vector<double> &b = times.repetitions(theirs);
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Pairs the repetitions by index and skips zero pixsift times to avoid dividing by zero: 100
    // us for pixsift against 250 us for OpenCV gives 2.5.
    if (a[i] > 0) ratios.push_back(b[i] / a[i]);
  }
  if (ratios.empty()) return;
  const pb::Spread r = pb::spreadOf(ratios);
  // A goal of 0 or less prints "keep" in place of a target.
  char goalText[16] = "keep";
  if (goal > 0) std::snprintf(goalText, sizeof goalText, ">= %.1f", goal);
  // The medians are stored in nanoseconds, so dividing by 1e3 gives the microseconds in the
  // columns.
  std::printf("%-34s %11.1f %11.1f %8.2fx (%.2f-%.2f)  %s\n", what, times.nanoseconds(ours) / 1e3,
              times.nanoseconds(theirs) / 1e3, r.median, r.low, r.high, goalText);
}

// Like printRatio, with the time of `common` (work both sides do first)
// taken off both sides of each repetition.
void printRatioWithout(const pb::TimeCollector &times, const char *what, const char *ours,
                       const char *theirs, const char *common) {
  const std::vector<double> &a = times.repetitions(ours);
  const std::vector<double> &b = times.repetitions(theirs);
  const std::vector<double> &c = times.repetitions(common);
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size() && i < c.size(); ++i) {
    // With pixsift at 60, OpenCV at 90 and the copy-in at 20, the ratio is (90 - 20) / (60 - 20) =
    // 1.75. A repetition is skipped when pixsift is not slower than the copy-in alone.
    if (a[i] > c[i]) ratios.push_back((b[i] - c[i]) / (a[i] - c[i]));
  }
  if (ratios.empty()) return;
  const pb::Spread r = pb::spreadOf(ratios);
  // The median copy-in is taken off both medians for the two time columns, and printed at the end
  // of the row.
  const double c0 = times.nanoseconds(common);
  std::printf("%-34s %11.1f %11.1f %8.2fx (%.2f-%.2f)  (%.1f us copy-in taken off)\n", what,
              (times.nanoseconds(ours) - c0) / 1e3, (times.nanoseconds(theirs) - c0) / 1e3,
              r.median, r.low, r.high, c0 / 1e3);
}

}  // namespace

int main(int argc, char **argv) {
  // Keeps OpenCV to one thread so that both sides run single-threaded.
  cv::setNumThreads(1);
  // Adds five repetitions and random interleaving ahead of the user's own flags, so that every
  // pair has per-repetition times to compare.
  std::vector<char *> args = pb::withComparisonDefaults(argc, argv);
  // The count leaves out the trailing null pointer that withComparisonDefaults appends.
  int count = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  // Prints results like the console reporter and also records each repetition's time by name for
  // the ratio rows.
  pb::TimeCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-34s %11s %11s %22s  %s\n", "pixsift vs OpenCV, 320 x 240", "pixsift us",
              "OpenCV us", "OpenCV/pixsift (range)", "goal");
  printRatio(reporter, "gaussian blur 5x5 float", "pb::GaussianBlur5", "OpenCvGaussianBlur5", 1.5);
  printRatioWithout(reporter, "  the blur alone", "pb::GaussianBlur5", "OpenCvGaussianBlur5",
                    "GaussianBlurCopyIn");
  printRatio(reporter, "background update vs MOG2", "pb::UpdatePixelBackgroundGMM", "OpenCvMog2",
             4);
  printRatio(reporter, "RGB to 3 float planes", "pb::RGBtoYCbCr", "OpenCvYCrCb", 3);
  printRatio(reporter, "RGB: colour + update vs MOG2", "pb::ColourAndUpdate", "OpenCvMog2", 3);
  printRatio(reporter, "labelling, scene masks", "pb::FindObjects", "OpenCvConnectedComponents", 5);
  printRatio(reporter, "labelling, 19,200 single pixels", "pb::FindObjectsSingles",
             "OpenCvConnectedComponentsSingles", 3);
  printRatio(reporter, "labelling, 1-px checkerboard", "pb::FindObjectsCheckerboard",
             "OpenCvConnectedComponentsCheckerboard", 3);
  printRatio(reporter, "CIE L* vs LRGB2Lab", "pb::RGBtoCieL", "OpenCvLab", 0);

  std::printf("\nanalysis step per frame (colour, model, label reset, labelling)\n");
  for (const char *size : {"320", "640"}) {
    const pb::Spread t =
        pb::spreadOf(reporter.repetitions(std::string("pb::AnalysisStep/") + size));
    // A median of 0 means this size did not run, for example because a filter excluded it.
    if (t.median > 0) {
      // The first character of the size string picks the label: "320" gives 320x240, and anything
      // else gives 640x480.
      std::printf("%-9s %9.1f us (%.1f-%.1f)\n", size[0] == '3' ? "320x240" : "640x480",
                  t.median / 1e3, t.low / 1e3, t.high / 1e3);
    }
  }
  return 0;
}
