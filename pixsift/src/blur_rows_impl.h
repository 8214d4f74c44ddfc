// Body of the blur of blur_rows.h, built once per path: the file that
// includes it names the path's namespace in PIXSIFT_PATH_NAMESPACE and sets
// that path's target flags.
#ifndef PIXSIFT_BLUR_ROWS_IMPL_H
#define PIXSIFT_BLUR_ROWS_IMPL_H

#include "blur_rows.h"

#include <immintrin.h>
#include <cstddef>
#include <cstring>
#include <utility>

namespace PIXSIFT_PATH_NAMESPACE {
namespace {

// One register of floats on this path. A vector wider than the registers is
// split by the compiler through the stack, which made the AVX2 and SSE2
// blurs about ten times slower than the AVX-512 one.
#if defined(__AVX512F__)
constexpr int kWidth = 16;
#elif defined(__AVX__)
constexpr int kWidth = 8;
#else
constexpr int kWidth = 4;
#endif
typedef float Vec __attribute__((vector_size(kWidth * sizeof(float))));

// The same vector at any float alignment, for loads and stores. Accesses
// through it alias floats only (a memcpy would alias everything, and the
// compiler would then reload the taps and line pointers after every store).
typedef float UnalignedVec __attribute__((vector_size(kWidth * sizeof(float)), aligned(4)));

inline Vec load(const float *source) { return *reinterpret_cast<const UnalignedVec *>(source); }

inline void store(float *target, Vec value) { *reinterpret_cast<UnalignedVec *>(target) = value; }

template <std::size_t... Lane>
inline Vec splatLanes(float value, std::index_sequence<Lane...>) {
  return Vec{(static_cast<void>(Lane), value)...};
}

// All lanes set to value (one broadcast).
inline Vec splat(float value) { return splatLanes(value, std::make_index_sequence<kWidth>{}); }

// The taps. K > 0 is the kernel size, known when compiled, so that the loops
// over the taps unroll; K == 0 takes any size at run time.
template <int K>
struct Kernel {
  const float *taps;
  int runtimeSize;
  int size() const { return K > 0 ? K : runtimeSize; }
};

// The taps spread over vectors, made by each loop into locals of its own so
// that they stay in registers.
template <int K>
class WideTaps {
 public:
  explicit WideTaps(const Kernel<K> &kernel) : kernel_(kernel) {
    if constexpr (K > 0) {
      for (int j = 0; j < K; ++j) wide_[j] = splat(kernel.taps[j]);
    }
  }
  int size() const { return kernel_.size(); }
  float scalar(int j) const { return kernel_.taps[j]; }
  Vec operator[](int j) const {
    if constexpr (K > 0) {
      return wide_[j];
    } else {
      return splat(kernel_.taps[j]);
    }
  }

 private:
  Kernel<K> kernel_;
  Vec wide_[K > 0 ? K : 1];
};

// Along a line: out[s] = sum over j of tap j * centre[s - j], where centre
// points 2 * (size / 2) samples into the padded line.
template <int K>
inline Vec alongVector(const WideTaps<K> &taps, const float *centre) {
  Vec sum = Vec{} + taps[0] * load(centre);
  for (int j = 1; j < taps.size(); ++j) sum = sum + taps[j] * load(centre - j);
  return sum;
}

// Outputs from .. to - 1 of a line, from samples around centre.
template <int K>
void alongRange(const WideTaps<K> &taps, const float *centre, float *out, int from, int to) {
  // Four vectors of outputs in flight: independent sums hide the latency of
  // the additions, which each output makes one after the other.
  constexpr int kBlock = 4 * kWidth;
  int s = from;
  for (; s + kBlock <= to; s += kBlock) {
    Vec sum[4];
    for (int b = 0; b < 4; ++b) sum[b] = Vec{} + taps[0] * load(centre + s + b * kWidth);
    for (int j = 1; j < taps.size(); ++j) {
      for (int b = 0; b < 4; ++b) sum[b] = sum[b] + taps[j] * load(centre + s + b * kWidth - j);
    }
    for (int b = 0; b < 4; ++b) store(out + s + b * kWidth, sum[b]);
  }
  for (; s + kWidth <= to; s += kWidth) store(out + s, alongVector(taps, centre + s));
  if (s < to && to - from >= kWidth) {
    // The last vector overlaps the one before: those outputs are computed
    // again from the same samples, to the same values.
    store(out + to - kWidth, alongVector(taps, centre + to - kWidth));
  } else {
    for (; s < to; ++s) {
      float sum = 0.0f;
      for (int j = 0; j < taps.size(); ++j) sum += taps.scalar(j) * centre[s - j];
      out[s] = sum;
    }
  }
}

// Lanes m .. m + kWidth - 1 of the two vectors low, high side by side. The
// shuffle with constant lane numbers is the form GCC (from 12) and clang
// both build; GCC makes the same code of it as of its own index-vector form.
template <int M, std::size_t... Lane>
inline Vec windowLanes(Vec low, Vec high, std::index_sequence<Lane...>) {
  return __builtin_shufflevector(low, high, static_cast<int>(M + Lane)...);
}

// With AVX-512 this is one valignd; the compiler made the generic shuffle a
// two-source permute with an index table and a register copy, which left
// the whole blur about 5 % slower.
template <int M>
inline Vec window(Vec low, Vec high) {
#if defined(__AVX512F__)
  if constexpr (M > 0 && M < kWidth) {
    return reinterpret_cast<Vec>(_mm512_maskz_alignr_epi32(0xffff, reinterpret_cast<__m512i>(high),
                                                           reinterpret_cast<__m512i>(low), M));
  }
#endif
  return windowLanes<M>(low, high, std::make_index_sequence<kWidth>{});
}

// One vector of outputs from the two aligned vectors of samples it reaches:
// tap j reads lanes 2 * (K / 2) - j on, taken out of the registers instead
// of loaded again from memory at an offset that splits cache lines.
template <int K, std::size_t... J>
inline Vec alongWindows(const WideTaps<K> &taps, Vec low, Vec high, std::index_sequence<J...>) {
  constexpr int kReach = 2 * (K / 2);
  Vec sum = Vec{};
  ((sum = sum + taps[J] * window<kReach - static_cast<int>(J)>(low, high)), ...);
  return sum;
}

// Whether the first pass takes its samples from aligned loads and shifts
// them in registers: for kernel sizes known when compiled whose reach fits
// in one vector, on the paths whose shuffles paid for it.
template <int K>
constexpr bool kAlongWindows = kWidth == 16 && K > 0 && 2 * (K / 2) <= kWidth;

// First pass of a line whose samples have been copied into the padded line.
template <int K>
void alongPadded(const Kernel<K> &kernel, const float *padded, float *out, int length) {
  const WideTaps<K> taps(kernel);
  const float *centre = padded + 2 * (kernel.size() / 2);
  if constexpr (kAlongWindows<K>) {
    int s = 0;
    Vec low = load(padded);
    for (; s + kWidth <= length; s += kWidth) {
      const Vec high = load(padded + s + kWidth);
      store(out + s, alongWindows(taps, low, high, std::make_index_sequence<K>{}));
      low = high;
    }
    if (s < length) alongRange(taps, centre, out, length < kWidth ? s : length - kWidth, length);
  } else {
    alongRange(taps, centre, out, 0, length);
  }
}

// Across lines: sum over j of tap j * rows[j][s].
template <int K>
inline Vec acrossVector(const WideTaps<K> &taps, const float *const *rows, int s) {
  Vec sum = Vec{} + taps[0] * load(rows[0] + s);
  for (int j = 1; j < taps.size(); ++j) sum = sum + taps[j] * load(rows[j] + s);
  return sum;
}

template <int K>
float acrossSample(const Kernel<K> &kernel, const float *const *rows, int s) {
  float sum = 0.0f;
  for (int j = 0; j < kernel.size(); ++j) sum += kernel.taps[j] * rows[j][s];
  return sum;
}

inline void put(float *line, std::ptrdiff_t step, int s, Vec value) {
  if (step == 1) {
    store(line + s, value);
  } else {
    for (int i = 0; i < kWidth; ++i) line[(s + i) * step] = value[i];
  }
}

// Two output lines from size + 1 first-pass lines: `first` takes rows 1 ..
// size, `second` rows 0 .. size - 1, so each row is read once for both.
template <int K>
void acrossTwo(const Kernel<K> &kernel, const float *const *rows, float *first, float *second,
               std::ptrdiff_t step, int length) {
  const WideTaps<K> taps(kernel);
  auto both = [&](int s) {
    if constexpr (K > 0) {
      Vec row[K + 1];
      for (int j = 0; j <= K; ++j) row[j] = load(rows[j] + s);
      Vec a = Vec{} + taps[0] * row[1];
      Vec b = Vec{} + taps[0] * row[0];
      for (int j = 1; j < K; ++j) {
        a = a + taps[j] * row[j + 1];
        b = b + taps[j] * row[j];
      }
      put(first, step, s, a);
      put(second, step, s, b);
    } else {
      // Row i adds tap i - 1 to `first` and tap i to `second`, which keeps
      // the order of each sum and reads each row once.
      const int size = taps.size();
      Vec row = load(rows[0] + s);
      Vec b = Vec{} + taps[0] * row;
      Vec a = Vec{};
      for (int i = 1; i < size; ++i) {
        row = load(rows[i] + s);
        a = a + taps[i - 1] * row;
        b = b + taps[i] * row;
      }
      a = a + taps[size - 1] * load(rows[size] + s);
      put(first, step, s, a);
      put(second, step, s, b);
    }
  };
  int s = 0;
  for (; s + kWidth <= length; s += kWidth) both(s);
  if (s < length && length >= kWidth) {
    both(length - kWidth);  // overlaps the vector before, with the same values
  } else {
    for (; s < length; ++s) {
      first[s * step] = acrossSample(kernel, rows + 1, s);
      second[s * step] = acrossSample(kernel, rows, s);
    }
  }
}

template <int K>
void acrossOne(const Kernel<K> &kernel, const float *const *rows, float *out, std::ptrdiff_t step,
               int length) {
  const WideTaps<K> taps(kernel);
  int s = 0;
  for (; s + kWidth <= length; s += kWidth) put(out, step, s, acrossVector(taps, rows, s));
  if (s < length && length >= kWidth) {
    put(out, step, length - kWidth, acrossVector(taps, rows, length - kWidth));
  } else {
    for (; s < length; ++s) out[s * step] = acrossSample(kernel, rows, s);
  }
}

template <int K>
void blurPlane(const pixsift::BlurPlane &plane, const float *taps, int kernelSize,
               const pixsift::BlurWork &work) {
  const Kernel<K> kernel{taps, kernelSize};
  const int size = kernel.size();
  const int half = size / 2;
  const int length = plane.lineLength;
  const int slots = pixsift::blurRingLines(size);
  const std::ptrdiff_t pitch = pixsift::blurRingPitch(length);
  auto lineAt = [&](int l) { return plane.data + l * plane.lineStride; };
  auto slot = [&](int l) { return work.ring + (l % slots) * pitch; };
  // First-pass line l, or zeros for a line beyond the plane.
  auto firstPassLine = [&](int l) -> const float * {
    return l >= 0 && l < plane.lineCount ? slot(l) : work.zeros;
  };

  float *samples = work.padded + half;
  int next = 0;  // next line of the first pass
  auto readThrough = [&](int last) {
    for (; next <= last && next < plane.lineCount; ++next) {
      const float *line = lineAt(next);
      if (plane.sampleStride == 1) {
        std::memcpy(samples, line, static_cast<std::size_t>(length) * sizeof(float));
      } else {
        for (int s = 0; s < length; ++s) samples[s] = line[s * plane.sampleStride];
      }
      alongPadded(kernel, work.padded, slot(next), length);
    }
  };

  int l = 0;
  for (; l + 1 < plane.lineCount; l += 2) {
    readThrough(l + 1 + half);
    for (int j = 0; j <= size; ++j) work.rows[j] = firstPassLine(l + 1 + half - j);
    acrossTwo(kernel, work.rows, lineAt(l), lineAt(l + 1), plane.sampleStride, length);
  }
  if (l < plane.lineCount) {
    readThrough(l + half);
    for (int j = 0; j < size; ++j) work.rows[j] = firstPassLine(l + half - j);
    acrossOne(kernel, work.rows, lineAt(l), plane.sampleStride, length);
  }
}

// The common kernel sizes get their own copies with the taps in registers.
void blur(const pixsift::BlurPlane &plane, const float *taps, int kernelSize,
          const pixsift::BlurWork &work) {
  switch (kernelSize) {
    case 3:
      return blurPlane<3>(plane, taps, kernelSize, work);
    case 5:
      return blurPlane<5>(plane, taps, kernelSize, work);
    case 7:
      return blurPlane<7>(plane, taps, kernelSize, work);
    default:
      return blurPlane<0>(plane, taps, kernelSize, work);
  }
}

}  // namespace

extern const pixsift::BlurKernels kBlurKernels{blur};

}  // namespace PIXSIFT_PATH_NAMESPACE

#endif
