// The pixel loop of RGBtoYCbCr, one copy per instruction-set path (see
// cpu_path.h), and the contributions it is built from.
#ifndef PIXSIFT_COLOUR_ROWS_H
#define PIXSIFT_COLOUR_ROWS_H

#include <cstddef>

namespace pixsift {

// Coefficients of red, green and blue for Y, Cb and Cr; green also carries
// the 0.5 offsets of Cb and Cr.
struct ColourCoefficients {
  float y, cb, cr;
};
constexpr ColourCoefficients kRedCoefficients{0.2989f, -0.1688f, 0.5f};
constexpr ColourCoefficients kGreenCoefficients{0.5866f, -0.3313f, -0.4184f};
constexpr ColourCoefficients kBlueCoefficients{0.1145f, 0.5f, -0.0816f};
constexpr float kColourOffset = 0.5f;

// Writes Y, Cb and Cr of `pixels` packed RGB pixels.
using ColourPixels = void (*)(const unsigned char *rgb, float *yPlane, float *cbPlane,
                              float *crPlane, std::size_t pixels);

namespace baseline {
extern const ColourPixels kColourPixels;
}
namespace avx2 {
extern const ColourPixels kColourPixels;
}
namespace avx512 {
extern const ColourPixels kColourPixels;
}

}  // namespace pixsift

#endif
