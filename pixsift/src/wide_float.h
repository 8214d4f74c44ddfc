// Sixteen floats handled as one value, for the kernels that are built once per
// instruction-set path: one 512-bit register with AVX-512, two with AVX2, four
// with SSE2. The operations are lane by lane and exactly those of the scalar
// code (no reassociation, no contraction), so every lane gets the bits a
// scalar loop would.
//
// Included only by the per-path kernel files, inside their own namespace, so
// that no inline function built for one path is shared with another.
#ifndef PIXSIFT_WIDE_FLOAT_H
#define PIXSIFT_WIDE_FLOAT_H

#include <cstddef>

namespace PIXSIFT_PATH_NAMESPACE {

constexpr int kLanes = 16;
typedef float Wide __attribute__((vector_size(kLanes * sizeof(float))));

inline Wide loadWide(const float *source) {
  Wide value;
  __builtin_memcpy(&value, source, sizeof value);
  return value;
}

inline void storeWide(float *target, Wide value) { __builtin_memcpy(target, &value, sizeof value); }

}  // namespace PIXSIFT_PATH_NAMESPACE

#endif
