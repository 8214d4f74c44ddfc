/*
 * Picks the widest pixel-loop path this CPU runs (AVX-512 only with F, BW and VL all present, else
 * AVX2, else baseline) and keeps it in one process-wide atomic set on first use. Tests may force
 * any supported path, or reset to the CPU's choice.
 */
#include "cpu_path.h"

#include <atomic>

namespace tracksift {
namespace {

CpuPath widest_supported() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    return CpuPath::avx512;
  return __builtin_cpu_supports("avx2") ? CpuPath::avx2 : CpuPath::baseline;
}

// Decided once, on first use; only the test seam changes it afterwards.
std::atomic<CpuPath> &chosen() {
  static std::atomic<CpuPath> path{widest_supported()};
  return path;
}

}  // namespace

CpuPath active_path() { return chosen().load(std::memory_order_relaxed); }

bool path_supported(CpuPath path) {
  static const CpuPath widest = widest_supported();
  // Relies on the enum's order: e.g. avx2 (1) on an AVX-512 CPU (widest 2) passes.
  return static_cast<int>(path) <= static_cast<int>(widest);
}

bool force_path(CpuPath path) {
  if (!path_supported(path)) return false;
  chosen().store(path, std::memory_order_relaxed);
  return true;
}

void reset_path() { chosen().store(widest_supported(), std::memory_order_relaxed); }

}  // namespace tracksift
