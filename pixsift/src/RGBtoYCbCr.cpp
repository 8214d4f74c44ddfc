// Packed RGB to Y, Cb, Cr float planes through three 256-entry tables.
//
// Entry v of a channel's table holds q * k for q = v / 255 and each of the
// channel's three coefficients k, all in single precision; the green table
// also carries the 0.5 offsets of Cb and Cr. A pixel then costs three lookups
// and two additions per output. The wide paths compute the same entries in
// vector registers instead (colour_rows_impl.h).
#include "colour_rows.h"
#include "cpu_path.h"
#include "pixel_count.h"
#include "pixsift.h"

#include <array>
#include <cstddef>

namespace {

struct Contribution {
  float y, cb, cr;
};
using Table = std::array<Contribution, 256>;

constexpr Table makeTable(pixsift::ColourCoefficients k, float cbOffset, float crOffset) {
  Table table{};
  for (int v = 0; v < 256; ++v) {
    const float q = static_cast<float>(v) / 255.0f;
    // The offset is added to the rounded product and rounded once more.
    table[v] = Contribution{q * k.y, cbOffset + q * k.cb, crOffset + q * k.cr};
  }
  return table;
}

constexpr Table kRed = makeTable(pixsift::kRedCoefficients, 0.0f, 0.0f);
constexpr Table kGreen =
    makeTable(pixsift::kGreenCoefficients, pixsift::kColourOffset, pixsift::kColourOffset);
constexpr Table kBlue = makeTable(pixsift::kBlueCoefficients, 0.0f, 0.0f);

void lookUpPixels(const unsigned char *rgb, float *yPlane, float *cbPlane, float *crPlane,
                  std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, rgb += 3) {
    const Contribution &r = kRed[rgb[0]];
    const Contribution &g = kGreen[rgb[1]];
    const Contribution &b = kBlue[rgb[2]];
    yPlane[i] = (r.y + g.y) + b.y;
    cbPlane[i] = (r.cb + g.cb) + b.cb;
    crPlane[i] = (r.cr + g.cr) + b.cr;
  }
}

}  // namespace

namespace pixsift::baseline {
extern const ColourPixels kColourPixels = lookUpPixels;
}  // namespace pixsift::baseline

extern "C" PIXSIFT_API void RGBtoYCbCr(int width, int height, const unsigned char *rgb,
                                       float *yPlane, float *cbPlane, float *crPlane) {
  const std::size_t pixels = pixsift::pixelCount(width, height);
  switch (pixsift::activePath()) {
    case pixsift::CpuPath::avx512:
      pixsift::avx512::kColourPixels(rgb, yPlane, cbPlane, crPlane, pixels);
      break;
    case pixsift::CpuPath::avx2:
      pixsift::avx2::kColourPixels(rgb, yPlane, cbPlane, crPlane, pixels);
      break;
    default:
      pixsift::baseline::kColourPixels(rgb, yPlane, cbPlane, crPlane, pixels);
      break;
  }
}
