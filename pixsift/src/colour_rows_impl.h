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
//
// The tables add an offset of 0 to the red and blue products, which only
// turns a product of -0 into +0. Those additions are left out here: red's Cb
// term is added to green's, which is never 0 (at least 0.1687), so the sign
// of a zero red term cannot reach the sum; blue's Cb product is never -0; and
// blue's Cr term is added to red's Cr plus green's Cr, which is above 0, so a
// zero of either sign leaves it unchanged. Checked on all 2^24 colours.
#ifndef PIXSIFT_COLOUR_ROWS_IMPL_H
#define PIXSIFT_COLOUR_ROWS_IMPL_H

#include "colour_rows.h"

namespace PIXSIFT_PATH_NAMESPACE {
namespace {

// How far ahead of the pixels being converted their packed RGB is fetched
// into the cache: the hardware prefetcher alone leaves the loop waiting on a
// frame that has just been delivered. Fetching 2 KB ahead made the
// conversion of fresh 320x240 frames about 20 % faster.
constexpr std::size_t kChunk = 256;  // pixels, 768 bytes
constexpr std::size_t kAheadBytes = 2048;
constexpr std::size_t kLineBytes = 64;

void colourChunk(const unsigned char *rgb, float *yPlane, float *cbPlane, float *crPlane,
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
    const float redCb = r * kRedCoefficients.cb;
    const float redCr = r * kRedCoefficients.cr;
    const float greenY = g * kGreenCoefficients.y;
    const float greenCb = kColourOffset + g * kGreenCoefficients.cb;
    const float greenCr = kColourOffset + g * kGreenCoefficients.cr;
    const float blueY = b * kBlueCoefficients.y;
    const float blueCb = b * kBlueCoefficients.cb;
    const float blueCr = b * kBlueCoefficients.cr;
    yPlane[i] = (redY + greenY) + blueY;
    cbPlane[i] = (redCb + greenCb) + blueCb;
    crPlane[i] = (redCr + greenCr) + blueCr;
  }
}

void colourPixels(const unsigned char *rgb, float *yPlane, float *cbPlane, float *crPlane,
                  std::size_t pixels) {
  std::size_t i = 0;
  for (; i + kChunk <= pixels; i += kChunk) {
    if (3 * (i + kChunk) + kAheadBytes <= 3 * pixels) {
      const unsigned char *ahead = rgb + 3 * i + kAheadBytes;
      for (std::size_t offset = 0; offset < 3 * kChunk; offset += kLineBytes) {
        __builtin_prefetch(ahead + offset);
      }
    }
    colourChunk(rgb + 3 * i, yPlane + i, cbPlane + i, crPlane + i, kChunk);
  }
  colourChunk(rgb + 3 * i, yPlane + i, cbPlane + i, crPlane + i, pixels - i);
}

}  // namespace

extern const pixsift::ColourPixels kColourPixels = colourPixels;

}  // namespace PIXSIFT_PATH_NAMESPACE

#endif
