/*
 * Picks the widest instruction-set path the CPU reports, held once per process in an atomic that
 * tests may force to a supported path or reset.
 */
#include "cpu_path.h"

#include <atomic>

namespace pixsift {

namespace {

CpuPath widestSupported() {
  __builtin_cpu_init();
  // AVX-512 is taken only when F, BW and VL are all reported.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl")) {
    return CpuPath::avx512;
  }
  if (__builtin_cpu_supports("avx2")) {
    return CpuPath::avx2;
  }
  return CpuPath::baseline;
}

// Decided once, on first use; only the test seam changes it afterwards.
std::atomic<CpuPath> &chosen() {
  static std::atomic<CpuPath> path{widestSupported()};
  return path;
}

}  // namespace

CpuPath activePath() { return chosen().load(std::memory_order_relaxed); }

bool pathSupported(CpuPath path) {
  static const CpuPath widest = widestSupported();
  // Compares enum values, so any path no wider than the CPU's widest counts as supported.
  return static_cast<int>(path) <= static_cast<int>(widest);
}

bool forcePath(CpuPath path) {
  if (!pathSupported(path)) {
    return false;
  }
  chosen().store(path, std::memory_order_relaxed);
  return true;
}

void resetPath() { chosen().store(widestSupported(), std::memory_order_relaxed); }

}  // namespace pixsift
