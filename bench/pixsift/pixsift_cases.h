// pixsift benchmarks on the synthetic scene, shared by the benchmark programs.
// One iteration processes one 320 x 240 frame.
#ifndef BENCH_PIXSIFT_CASES_H
#define BENCH_PIXSIFT_CASES_H

#include "scene.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace pixsift_bench {

// Background and shadow state traffic of one update: 4 modes of 20 bytes per pixel.
constexpr double kGmmStateBytes = bench_scene::kPixels * 4.0 * 20.0;
// Frames the background model learns before it is timed.
constexpr int kWarmUpFrames = 150;

const bench_scene::Scene &scene();
// The same scene at 640 x 480.
const bench_scene::Scene &largeScene();
// Foreground masks the background model gives for the scene's frames.
const std::vector<std::vector<unsigned char>> &foregroundMasks();
// Hard masks for labelling: every other pixel of every other row set (19,200
// single-pixel objects), and a 1-pixel checkerboard (one object: the second
// row merges at every pixel, every later pixel joins it diagonally).
const std::vector<unsigned char> &singlesMask();
const std::vector<unsigned char> &checkerboardMask();

// Adds frame and pixel counters (seconds per frame and per pixel).
void countFrames(benchmark::State &state);

void UpdatePixelBackgroundGMM(benchmark::State &state);
// memcpy of the state's size: from and to memory (the bound), and within the cache.
void GmmStateMemcpy(benchmark::State &state);
void GmmStateMemcpyInCache(benchmark::State &state);
void FindObjects(benchmark::State &state);
void FindObjectsSingles(benchmark::State &state);
void FindObjectsCheckerboard(benchmark::State &state);
// RGBtoYCbCr then the model update, from packed RGB as a host runs them.
void ColourAndUpdate(benchmark::State &state);
// The whole analysis step of a host per frame: RGBtoYCbCr, model update,
// label reset and FindObjects. Argument: frame width (320 or 640, 4:3).
void AnalysisStep(benchmark::State &state);
void GaussianBlur5(benchmark::State &state);
void RGBtoYCbCr(benchmark::State &state);
void RGBtoCieL(benchmark::State &state);
void ConvertAll(benchmark::State &state);
void HistogramRgb(benchmark::State &state);

// Console reporter that also keeps each benchmark's CPU time per iteration,
// one value per repetition (CPU rather than wall time: the build machine is
// shared). Names are the full run names without repetition suffixes.
class TimeCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override;
  // Median nanoseconds per iteration, 0 when the benchmark did not run.
  double nanoseconds(const std::string &name) const;
  // Nanoseconds per iteration of every repetition, in the order run.
  const std::vector<double> &repetitions(const std::string &name) const;

 private:
  std::map<std::string, std::vector<double>> times_;
};

// Median, lowest and highest of a list (all 0 when it is empty).
struct Spread {
  double median, low, high;
};
Spread spreadOf(std::vector<double> values);

// Default flags for a comparison run (5 repetitions, randomly interleaved),
// placed before the caller's own so that those win. Returns the new argv.
std::vector<char *> withComparisonDefaults(int argc, char **argv);

}  // namespace pixsift_bench

#endif
