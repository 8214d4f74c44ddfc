// Drawing boxes and rules on an RGB picture, and encoding pictures with
// FFmpeg's image encoders (PNG for snapshots, JPEG for the demo's feed).
#ifndef FRAMEWATCH_PICTURE_H
#define FRAMEWATCH_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "output/analysis_types.h"

namespace framewatch {

struct Colour {
  uint8_t r, g, b;
};

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // packed RGB24, width x height x 3

  Picture() = default;
  Picture(int32_t w, int32_t h, const uint8_t *pixels)
      : width(w), height(h), rgb(pixels, pixels + static_cast<size_t>(w) * h * 3) {}
};

void draw_line(Picture *picture, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour colour);
// Outline of a half-open box, two pixels thick, clipped to the picture.
void draw_box(Picture *picture, const Box &box, Colour colour);
// Region outlines in yellow; lines in red with a tick on the side that a
// counted crossing starts from (both sides for "both").
void draw_rules(Picture *picture, const PixelRules &rules);

// Encoded bytes of the picture, or empty with *error set.
std::vector<uint8_t> encode_png(const Picture &picture, std::string *error);
std::vector<uint8_t> encode_jpeg(const Picture &picture, std::string *error);
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error);

}  // namespace framewatch

#endif
