/*
 * Builds the synthetic frames. For each frame, every pixel starts from a fixed background colour,
 * is darkened inside an ellipse offset from the first mover, is overwritten by any mover whose
 * ellipse covers it, and then gets noise on each channel from a linear congruential generator
 * before being rounded to a byte. The packed RGB is then turned into Y, Cb and Cr planes by
 * RGBtoYCbCr, and the movers step and bounce. The fixed seed gives the same RGB frames for the
 * same arguments.
 */
#include "scene.h"

#include "pixsift.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace bench_scene {
namespace {

struct Colour {
  float r, g, b;
};

struct Mover {
  float x, y, dx, dy, halfWidth, halfHeight;
  Colour colour;
};

// Three bands by row: at height 240, rows 0 to 79 are sky, rows 80 to 150 are ground that
// brightens slightly with x, and rows from 151 on are paving.
Colour backgroundAt(int x, int y, int height) {
  // Gradient sky over textured ground, fixed from frame to frame.
  const float texture = 12.0f * std::sin(x * 0.31f) * std::cos(y * 0.17f);
  if (y < height / 3) {
    return {90.0f + y * 0.6f, 120.0f + y * 0.5f, 190.0f - y * 0.3f};
  }
  // Light paving where the people walk, darker ground elsewhere.
  if (y > height * 5 / 8) {
    return {200.0f + texture, 195.0f + texture, 180.0f + texture};
  }
  return {110.0f + texture + x * 0.1f, 105.0f + texture, 80.0f + 0.5f * texture};
}

// Ellipse test in units of the half sizes; a point on the edge counts as inside.
bool inside(const Mover &m, int x, int y) {
  const float u = (x - m.x) / m.halfWidth, v = (y - m.y) / m.halfHeight;
  return u * u + v * v <= 1.0f;
}

// Clamps first, then adds 0.5 before truncation so the value rounds to the nearest byte; 255 stays
// 255.
unsigned char clampByte(float v) {
  return static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

}  // namespace

Scene makeScene(int count, int width, int height) {
  Scene scene;
  scene.width = width;
  scene.height = height;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Scale for positions, sizes and speeds: width 640 gives s = 2.
  const float s = static_cast<float>(width) / kWidth;
  std::uint32_t seed = 2024;
  auto noise = [&seed]() {  // sensor noise, -2 .. 2
    seed = seed * 1664525u + 1013904223u;
    // The top 8 bits (0 to 255) mod 5 give 0 to 4, so the noise is -2 to 2.
    return static_cast<float>(static_cast<int>(seed >> 24) % 5 - 2);
  };
  Mover movers[3] = {{20 * s, 150 * s, 7 * s, 0.2f * s, 14 * s, 32 * s, {200, 60, 50}},
                     {300 * s, 200 * s, -4 * s, -0.5f * s, 36 * s, 18 * s, {40, 40, 45}},
                     {60 * s, 60 * s, 2 * s, 1.5f * s, 12 * s, 12 * s, {240, 230, 90}}};
  for (int f = 0; f < count; ++f) {
    Frame frame;
    frame.rgb.resize(pixels * 3);
    // Shadow of the first object: below and to its right.
    Mover shadow = movers[0];
    shadow.x += 18 * s;
    shadow.y += 30 * s;
    shadow.halfWidth = 22 * s;
    shadow.halfHeight = 10 * s;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        Colour c = backgroundAt(x, y, height);
        if (inside(shadow, x, y)) {
          c = {c.r * 0.8f, c.g * 0.8f, c.b * 0.8f};
        }
        // Later movers paint over earlier ones, and all of them paint over the shadow.
        for (const Mover &m : movers) {
          if (inside(m, x, y)) c = m.colour;
        }
        unsigned char *p = &frame.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        p[0] = clampByte(c.r + noise());
        p[1] = clampByte(c.g + noise());
        p[2] = clampByte(c.b + noise());
      }
    }
    frame.y.resize(pixels);
    frame.cb.resize(pixels);
    frame.cr.resize(pixels);
    RGBtoYCbCr(width, height, frame.rgb.data(), frame.y.data(), frame.cb.data(), frame.cr.data());
    scene.frames.push_back(std::move(frame));
    for (Mover &m : movers) {
      m.x += m.dx;
      m.y += m.dy;
      // A mover may go 40 * s past either side before it turns; vertically its centre turns once
      // it leaves 0 to height.
      if (m.x < -40 * s || m.x > width + 40 * s) m.dx = -m.dx;
      if (m.y < 0 || m.y > height) m.dy = -m.dy;
    }
  }
  return scene;
}

}  // namespace bench_scene
