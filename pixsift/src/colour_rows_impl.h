// Body of the wide RGBtoYCbCr loop of colour_rows.h, built once per wide path
// (the including file names the namespace in PIXSIFT_PATH_NAMESPACE and sets
// the target flags).
//
// Instead of three table lookups per pixel it computes each table entry in
// place, with the same single-precision operations that build the tables:
// q = v / 255, the product q * k, and the offset (0 for red and blue, 0.5
// for green's Cb and Cr) added to the rounded product. Division and
// multiplication are correctly rounded, so every entry, and so every sum,
// has the bits the tables give; the compiler vectorises it across pixels.
#ifndef PIXSIFT_COLOUR_ROWS_IMPL_H
#define PIXSIFT_COLOUR_ROWS_IMPL_H

#include "colour_rows.h"

namespace PIXSIFT_PATH_NAMESPACE {
namespace {

void colourPixels(const unsigned char *rgb, float *yPlane, float *cbPlane, float *crPlane,
                  std::size_t pixels) {
  using pixsift::kBlueCoefficients;
  using pixsift::kColourOffset;
  using pixsift::kGreenCoefficients;
  using pixsift::kRedCoefficients;
  for (std::size_t i = 0; i < pixels; ++i) {
    const float r = static_cast<float>(rgb[3 * i]) / 255.0f;
    const float g = static_cast<float>(rgb[3 * i + 1]) / 255.0f;
    const float b = static_cast<float>(rgb[3 * i + 2]) / 255.0f;
    const float redY = r * kRedCoefficients.y;
    const float redCb = 0.0f + r * kRedCoefficients.cb;
    const float redCr = 0.0f + r * kRedCoefficients.cr;
    const float greenY = g * kGreenCoefficients.y;
    const float greenCb = kColourOffset + g * kGreenCoefficients.cb;
    const float greenCr = kColourOffset + g * kGreenCoefficients.cr;
    const float blueY = b * kBlueCoefficients.y;
    const float blueCb = 0.0f + b * kBlueCoefficients.cb;
    const float blueCr = 0.0f + b * kBlueCoefficients.cr;
    yPlane[i] = (redY + greenY) + blueY;
    cbPlane[i] = (redCb + greenCb) + blueCb;
    crPlane[i] = (redCr + greenCr) + blueCr;
  }
}

}  // namespace

extern const pixsift::ColourPixels kColourPixels = colourPixels;

}  // namespace PIXSIFT_PATH_NAMESPACE

#endif
