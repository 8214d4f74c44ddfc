// Packed RGB to CIE lightness L* (0..100 scaled to 0..255) in integer
// arithmetic: a luminance in steps of 1/1024, then either the linear segment
// of L* or a cube-root table lookup.
#include "pixel_count.h"
#include "pixsift.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int kCubeRootEntries = 512;

// Entry i = floor(1024 * cbrt(i / 255)), found exactly in integers as the
// largest k with 255 * k^3 <= i * 2^30.
constexpr std::array<std::uint16_t, kCubeRootEntries> makeCubeRoots() {
  std::array<std::uint16_t, kCubeRootEntries> table{};
  std::int64_t k = 0;
  for (std::int64_t i = 0; i < kCubeRootEntries; ++i) {
    while (255 * (k + 1) * (k + 1) * (k + 1) <= (i << 30)) {
      ++k;
    }
    table[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(k);
  }
  return table;
}

constexpr auto kCubeRoots = makeCubeRoots();
static_assert(kCubeRoots[1] == 161 && kCubeRoots[255] == 1024 && kCubeRoots[511] == 1291,
              "cube-root table");

// Luminance weights 0.2126, 0.7152, 0.0722 in steps of 1/1024 (sum 1024).
constexpr std::int32_t kRedWeight = 218;
constexpr std::int32_t kGreenWeight = 732;
constexpr std::int32_t kBlueWeight = 74;
// Luminance up to 0.008856 lies on the linear segment of L*.
constexpr std::int32_t kLinearLimit = 2312;
constexpr std::int32_t kLinearSlope = 9250;     // 903.3 * 2.55 / 255 in 1/1024
constexpr std::int32_t kCubeSlope = 302899;     // 295.8 / 1024 in 1/2^20
constexpr std::int32_t kCubeOffset = 42257613;  // (40.8 - 0.5) in 1/2^20

std::uint8_t lightness(std::int32_t r, std::int32_t g, std::int32_t b) {
  const std::int32_t d = kRedWeight * r + kGreenWeight * g + kBlueWeight * b;
  const std::int32_t y = (d + 512) >> 10;
  std::int32_t l;
  if (d <= kLinearLimit) {
    l = (y * kLinearSlope + 512) >> 10;
  } else {
    assert(y < kCubeRootEntries);
    l = (kCubeRoots[static_cast<std::size_t>(y)] * kCubeSlope - kCubeOffset) >> 20;
  }
  return static_cast<std::uint8_t>(l);
}

}  // namespace

extern "C" PIXSIFT_API void RGBtoCieL(int width, int height, const unsigned char *rgb,
                                      unsigned char *lightnessOut) {
  const std::size_t pixels = pixsift::pixelCount(width, height);
  for (std::size_t i = 0; i < pixels; ++i, rgb += 3) {
    lightnessOut[i] = lightness(rgb[0], rgb[1], rgb[2]);
  }
}
