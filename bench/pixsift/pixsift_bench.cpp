// pixsift filters on a 320 x 240 synthetic scene, with the memory-traffic
// bound of the background model's state for reference.
#include "pixsift_cases.h"

#include <cstdio>

namespace pb = pixsift_bench;

// The names carry their "pb::" prefix, which is how main finds them again.
BENCHMARK(pb::UpdatePixelBackgroundGMM)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::GmmStateMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::GmmStateMemcpyInCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::FindObjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::GaussianBlur5)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::RGBtoYCbCr)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::RGBtoCieL)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::ConvertAll)->Unit(benchmark::kMicrosecond);
BENCHMARK(pb::HistogramRgb)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  // Unlike the comparison binary, this one adds no repetition defaults, so each case runs once
  // unless flags ask for more.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  pb::TimeCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-28s %12s %10s\n", "per frame (320 x 240)", "ns/frame", "ns/pixel");
  for (const char *name :
       {"pb::UpdatePixelBackgroundGMM", "pb::FindObjects", "pb::GaussianBlur5", "pb::RGBtoYCbCr",
        "pb::RGBtoCieL", "pb::ConvertAll", "pb::HistogramRgb"}) {
    // A case that did not run gives 0 and is left out of the table.
    const double ns = reporter.nanoseconds(name);
    // name + 4 skips the "pb::" prefix in the printed label. Dividing by the pixel count gives the
    // cost per pixel.
    if (ns > 0) std::printf("%-28s %12.0f %10.2f\n", name + 4, ns, ns / bench_scene::kPixels);
  }
  const double update = reporter.nanoseconds("pb::UpdatePixelBackgroundGMM");
  const double bound = reporter.nanoseconds("pb::GmmStateMemcpy");
  const double cached = reporter.nanoseconds("pb::GmmStateMemcpyInCache");
  // The reference lines need all three times, so they print only when every case ran.
  if (update > 0 && bound > 0 && cached > 0) {
    std::printf("\nbackground state: %.0f bytes read and written per frame\n", pb::kGmmStateBytes);
    std::printf("traffic bound, memcpy to and from memory: %8.0f ns/frame (%.1f GB/s)\n", bound,
                pb::kGmmStateBytes / bound);
    std::printf("same copy within the cache:               %8.0f ns/frame (%.1f GB/s)\n", cached,
                pb::kGmmStateBytes / cached);
    // A ratio near 1 against the bound means the update moves its state about as fast as a plain
    // copy through memory.
    std::printf("update / bound: %.2fx (target: within 2x); update / cached copy: %.2fx\n",
                update / bound, update / cached);
  }
  return 0;
}
