// Where the picture keeps changing without anything travelling: per block
// of pixels, a level from 0 to 1 that rises while foreground comes and goes
// there outside every travelling object, and decays when the block is quiet
// or the foreground there is explained. Swaying plants, flicker and water
// raise it; people walking through do not. New objects where it is high
// must travel farther before they count.
#ifndef TRACKSIFT_NUISANCE_MAP_H
#define TRACKSIFT_NUISANCE_MAP_H

#include <cstdint>
#include <vector>

#include "box.h"

namespace tracksift {

struct NuisanceSettings {
  int32_t block = 8;         // pixels per block side
  double rise_ms = 600;      // time constant of the rise under unexplained foreground
  double decay_ms = 20000;   // time constant of the decay otherwise
  double busy_share = 0.02;  // share of a block's pixels in the foreground that makes it busy
};

class NuisanceMap {
 public:
  NuisanceMap(int32_t width, int32_t height, NuisanceSettings settings = {});

  // One frame's foreground (width x height, nonzero = foreground, none
  // outside `area`), the boxes of the objects that travel, and the time
  // since the frame before.
  void update(const std::vector<uint8_t> &foreground, const Box &area,
              const std::vector<Box> &travelling, double interval_ms);

  // The mean level over the blocks the box touches; 0 for an empty box.
  double level(const Box &box) const;

 private:
  int32_t width_, height_, columns_, rows_;
  NuisanceSettings settings_;
  std::vector<float> level_;
  std::vector<int32_t> count_;      // foreground pixels per block, this frame
  std::vector<uint8_t> explained_;  // blocks under a travelling box, this frame
};

}  // namespace tracksift

#endif
