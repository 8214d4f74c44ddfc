// Cost of the two rule tests: containment per region size, crossing per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "zonetest.h"

namespace {

// A regular polygon around (160, 120) with the given number of edges.
std::vector<int32_t> polygon(int edges) {
  // Each edge is stored as four values x0, y0, x1, y1; vertex `edges` equals vertex 0, so the
  // polygon closes.
  std::vector<int32_t> segments;
  auto vertex = [edges](int i, int32_t *x, int32_t *y) {
    const double a = 2 * M_PI * i / edges;
    *x = static_cast<int32_t>(160 + 100 * std::cos(a));
    *y = static_cast<int32_t>(120 + 100 * std::sin(a));
  };
  for (int i = 0; i < edges; ++i) {
    int32_t x0, y0, x1, y1;
    vertex(i, &x0, &y0);
    vertex(i + 1, &x1, &y1);
    segments.insert(segments.end(), {x0, y0, x1, y1});
  }
  return segments;
}

void BM_IsObjInside(benchmark::State &state) {
  const std::vector<int32_t> region = polygon(static_cast<int>(state.range(0)));
  const int32_t count = static_cast<int32_t>(region.size() / 4);
  int32_t x = 0;
  for (auto _ : state) {
    // Steps by 7 modulo 320 so the 20 x 40 box sweeps across the region and lands both inside and
    // outside it.
    x = (x + 7) % 320;
    benchmark::DoNotOptimize(is_obj_inside(x, 100, x + 20, 140, 0, region.data(), count));
  }
  // Counts one item per edge, so the reported rate reads per edge tested.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_IsObjInside)->Arg(4)->Arg(64)->Arg(1024);

void BM_DidObjCross(benchmark::State &state) {
  int32_t x = 0;
  for (auto _ : state) {
    // Steps by 3 so the box pair moves across the fixed, nearly flat line from (0, 120) to (320,
    // 118).
    x = (x + 3) % 320;
    benchmark::DoNotOptimize(
        did_obj_cross(x, 100, x + 20, 140, x + 5, 90, x + 25, 130, 0, 120, 320, 118, 2, 2));
  }
}
BENCHMARK(BM_DidObjCross);

}  // namespace

BENCHMARK_MAIN();
