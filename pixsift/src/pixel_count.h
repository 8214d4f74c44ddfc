// Pixel count of a width x height frame; 0 when either size is below 1.
#ifndef PIXSIFT_PIXEL_COUNT_H
#define PIXSIFT_PIXEL_COUNT_H

#include <cstddef>

namespace pixsift {

inline std::size_t pixelCount(int width, int height) {
  if (width < 1 || height < 1) {
    return 0;
  }
  return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

}  // namespace pixsift

#endif
