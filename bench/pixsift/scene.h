// Synthetic camera scene (320 x 240 unless asked otherwise) for the pixsift benchmarks: a textured
// static background with sensor noise, three moving objects and a shadow
// patch that follows one of them.
#ifndef BENCH_PIXSIFT_SCENE_H
#define BENCH_PIXSIFT_SCENE_H

#include <cstddef>
#include <vector>

namespace bench_scene {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kPixels = kWidth * kHeight;

struct Frame {
  std::vector<unsigned char> rgb;  // packed RGB
  std::vector<float> y, cb, cr;    // RGBtoYCbCr planes
};

struct Scene {
  int width = kWidth;
  int height = kHeight;
  std::vector<Frame> frames;
  const Frame &frame(std::size_t i) const { return frames[i % frames.size()]; }
};

// Builds `count` consecutive frames of width x height pixels; the objects and
// the shadow scale with the width.
Scene makeScene(int count, int width = kWidth, int height = kHeight);

}  // namespace bench_scene

#endif
