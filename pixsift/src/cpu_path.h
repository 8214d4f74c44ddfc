// Which instruction-set path the filters take. The library is built for
// baseline x86-64; the wider paths live in files built with their own target
// flags and are chosen once per process from the CPU. Every path gives the
// same results bit for bit: they vectorise across pixels and keep each
// pixel's operations and their order.
#ifndef PIXSIFT_CPU_PATH_H
#define PIXSIFT_CPU_PATH_H

namespace pixsift {

enum class CpuPath {
  baseline = 0,  // x86-64 with SSE2
  avx2 = 1,      // AVX2 (no FMA contraction: -ffp-contract=off holds)
  avx512 = 2,    // AVX-512 F, BW, VL
};

// The path in use: the widest the CPU runs, unless a test forced another.
CpuPath activePath();

// Whether this CPU can run a path.
bool pathSupported(CpuPath path);

// Test seam: makes every filter take `path` from now on, or the CPU's own
// choice again after resetPath(). Returns false, changing nothing, when the
// CPU cannot run it. Not exported; only tests that link the filters' objects
// reach it.
bool forcePath(CpuPath path);
void resetPath();

}  // namespace pixsift

#endif
