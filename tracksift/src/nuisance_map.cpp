/*
 * Keeps, for each square block of pixels, a level from 0 to 1 that rises while a frame's
 * foreground fills the block and no travelling box covers it, and decays otherwise. The
 * constructor sizes the block grid by rounding the picture up to whole blocks. update recounts one
 * frame's foreground per block, marks the blocks under travelling boxes, and then moves each level
 * by an exponential step scaled to the time since the previous frame. level averages the blocks a
 * box touches.
 */
#include "nuisance_map.h"

#include <algorithm>
#include <cmath>

namespace tracksift {

// The grid rounds up, so a 100-pixel width with 8-pixel blocks gives 13 columns, the last one
// covering only 4 pixels; settings.block is a divisor here and must be positive.
NuisanceMap::NuisanceMap(int32_t width, int32_t height, NuisanceSettings settings)
    : width_(std::max(0, width)),
      height_(std::max(0, height)),
      columns_((width_ + settings.block - 1) / settings.block),
      rows_((height_ + settings.block - 1) / settings.block),
      settings_(settings),
      level_(static_cast<size_t>(columns_) * rows_, 0.0f),
      count_(level_.size(), 0),
      explained_(level_.size(), 0) {}

void NuisanceMap::update(const std::vector<uint8_t> &foreground, const Box &area,
                         const std::vector<Box> &travelling, double interval_ms) {
  // A foreground of the wrong size, or an empty grid (zero width or height), leaves every level as
  // it was.
  if (foreground.size() != static_cast<size_t>(width_) * height_ || level_.empty()) return;
  const int32_t b = settings_.block;
  std::fill(count_.begin(), count_.end(), 0);
  std::fill(explained_.begin(), explained_.end(), 0);
  // Only the area that can hold foreground is counted, a block's span of a
  // row at a time.
  const int32_t left = std::max(0, area.left), right = std::min(width_, area.right);
  const int32_t top = std::max(0, area.top), bottom = std::min(height_, area.bottom);
  for (int32_t y = top; y < bottom; ++y) {
    const uint8_t *row = &foreground[static_cast<size_t>(y) * width_];
    int32_t *counts = &count_[static_cast<size_t>(y / b) * columns_];
    // Each inner pass stops at the end of x's block or at the area's right edge, whichever comes
    // first: with b = 8 and x = 5, end is 8 and pixels 5 to 7 go into column 0.
    for (int32_t x = left; x < right;) {
      const int32_t end = std::min(right, (x / b + 1) * b);
      int32_t n = 0;
      for (; x < end; ++x) n += row[x] != 0;
      counts[(end - 1) / b] += n;
    }
  }
  for (const Box &box : travelling) {
    // Right and bottom are exclusive and clipped to the grid, so a box with right = 16 and b = 8
    // ends at column 1.
    const int32_t c0 = std::max(0, box.left / b), c1 = std::min(columns_ - 1, (box.right - 1) / b);
    const int32_t r0 = std::max(0, box.top / b), r1 = std::min(rows_ - 1, (box.bottom - 1) / b);
    for (int32_t r = r0; r <= r1; ++r)
      for (int32_t c = c0; c <= c1; ++c) explained_[static_cast<size_t>(r) * columns_ + c] = 1;
  }
  const double dt = std::max(1.0, interval_ms);
  // With dt = 40 ms and the default settings, rise = 1 - e^(-40/600) ≈ 0.0645 and keep =
  // e^(-40/20000) ≈ 0.998.
  const float rise = static_cast<float>(1 - std::exp(-dt / settings_.rise_ms));
  const float keep = static_cast<float>(std::exp(-dt / settings_.decay_ms));
  // With 8-pixel blocks, 0.02 × 64 = 1.28 rounds to 1, so one foreground pixel makes a block busy;
  // the floor of 1 keeps a tiny share from making every block busy.
  const int32_t busy = std::max(1, static_cast<int32_t>(std::lround(settings_.busy_share * b * b)));
  for (size_t i = 0; i < level_.size(); ++i) {
    // A busy, unexplained block closes the share `rise` of its gap to 1, so its level never
    // exceeds 1; every other block keeps the share `keep` of its level.
    if (count_[i] >= busy && !explained_[i])
      level_[i] += rise * (1 - level_[i]);
    else
      level_[i] *= keep;
  }
}

double NuisanceMap::level(const Box &box) const {
  const int32_t b = settings_.block;
  const int32_t c0 = std::max(0, box.left / b), c1 = std::min(columns_ - 1, (box.right - 1) / b);
  const int32_t r0 = std::max(0, box.top / b), r1 = std::min(rows_ - 1, (box.bottom - 1) / b);
  // A box that is empty, or that lies wholly outside the grid, gives 0 rather than an average over
  // no blocks.
  if (box.right <= box.left || box.bottom <= box.top || c1 < c0 || r1 < r0) return 0;
  double sum = 0;
  for (int32_t r = r0; r <= r1; ++r)
    for (int32_t c = c0; c <= c1; ++c) sum += level_[static_cast<size_t>(r) * columns_ + c];
  return sum / ((c1 - c0 + 1) * (r1 - r0 + 1));
}

}  // namespace tracksift
