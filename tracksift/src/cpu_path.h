// Which instruction-set path the detector's pixel loops take. The library is
// built for baseline x86-64; the wider loops live in files built with their
// own target flags and are chosen once per process from the CPU. Every path
// gives the same results bit for bit: the loops compare and divide single
// floats lane by lane, in the same order, with contraction off.
#ifndef TRACKSIFT_CPU_PATH_H
#define TRACKSIFT_CPU_PATH_H

namespace tracksift {

enum class CpuPath {
  baseline = 0,  // x86-64 with SSE2
  avx2 = 1,      // AVX2 (no FMA)
  avx512 = 2,    // AVX-512 F, BW, VL
};

// The path in use: the widest the CPU runs, unless a test forced another.
CpuPath active_path();

// Whether this CPU can run a path.
bool path_supported(CpuPath path);

// Test seam: makes the detector take `path` from now on, or the CPU's own
// choice again after reset_path(). Returns false, changing nothing, when the
// CPU cannot run it. Not exported; only tests that link the library's objects
// reach it.
bool force_path(CpuPath path);
void reset_path();

}  // namespace tracksift

#endif
