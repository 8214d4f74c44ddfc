// Packed RGB to Y, Cb, Cr float planes through three 256-entry tables.
//
// Entry v of a channel's table holds q * k for q = v / 255 and each of the
// channel's three coefficients k, all in single precision; the green table
// also carries the 0.5 offsets of Cb and Cr. A pixel then costs three lookups
// and two additions per output.
#include "pixel_count.h"
#include "pixsift.h"

#include <array>
#include <cstddef>

namespace {

struct Contribution {
    float y, cb, cr;
};
using Table = std::array<Contribution, 256>;

struct Coefficients {
    float y, cb, cr;
};

constexpr float kOffset = 0.5f;

constexpr Table makeTable(Coefficients k, float cbOffset, float crOffset) {
    Table table{};
    for (int v = 0; v < 256; ++v) {
        const float q = static_cast<float>(v) / 255.0f;
        // The offset is added to the rounded product and rounded once more.
        table[v] = Contribution{q * k.y, cbOffset + q * k.cb, crOffset + q * k.cr};
    }
    return table;
}

// Coefficients of red, green and blue for Y, Cb and Cr.
constexpr Table kRed = makeTable({0.2989f, -0.1688f, 0.5f}, 0.0f, 0.0f);
constexpr Table kGreen = makeTable({0.5866f, -0.3313f, -0.4184f}, kOffset, kOffset);
constexpr Table kBlue = makeTable({0.1145f, 0.5f, -0.0816f}, 0.0f, 0.0f);

}  // namespace

extern "C" PIXSIFT_API void RGBtoYCbCr(int width, int height, const unsigned char* rgb,
                                       float* yPlane, float* cbPlane, float* crPlane) {
    const std::size_t pixels = pixsift::pixelCount(width, height);
    for (std::size_t i = 0; i < pixels; ++i, rgb += 3) {
        const Contribution& r = kRed[rgb[0]];
        const Contribution& g = kGreen[rgb[1]];
        const Contribution& b = kBlue[rgb[2]];
        yPlane[i] = (r.y + g.y) + b.y;
        cbPlane[i] = (r.cb + g.cb) + b.cb;
        crPlane[i] = (r.cr + g.cr) + b.cr;
    }
}
