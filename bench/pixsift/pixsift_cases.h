// pixsift benchmarks on the synthetic scene, shared by the benchmark programs.
// One iteration processes one 320 x 240 frame.
#pragma once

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

const bench_scene::Scene& scene();
// Foreground masks the background model gives for the scene's frames.
const std::vector<std::vector<unsigned char>>& foregroundMasks();

// Adds frame and pixel counters (seconds per frame and per pixel).
void countFrames(benchmark::State& state);

void UpdatePixelBackgroundGMM(benchmark::State& state);
// memcpy of the state's size: from and to memory (the bound), and within the cache.
void GmmStateMemcpy(benchmark::State& state);
void GmmStateMemcpyInCache(benchmark::State& state);
void FindObjects(benchmark::State& state);
void GaussianBlur5(benchmark::State& state);
void RGBtoYCbCr(benchmark::State& state);
void RGBtoCieL(benchmark::State& state);
void ConvertAll(benchmark::State& state);
void HistogramRgb(benchmark::State& state);

// Console reporter that also keeps each benchmark's CPU time per iteration
// (CPU rather than wall time: the build machine is shared).
class TimeCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // Nanoseconds per iteration, 0 when the benchmark did not run.
    double nanoseconds(const std::string& name) const;

private:
    std::map<std::string, double> times_;
};

}  // namespace pixsift_bench
