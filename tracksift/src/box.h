// The rectangle every part of the analysis speaks in, and one object found in
// a picture.
#ifndef TRACKSIFT_BOX_H
#define TRACKSIFT_BOX_H

#include <cstdint>

namespace tracksift {

// Pixels of a picture. Left and top inclusive, right and bottom one past the
// last column and row.
struct Box {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Box &o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};

// One object of one picture, as the detector finds it.
struct Detection {
  Box box;
  int32_t area = 0;  // foreground pixels of the object (not of its box)
  // How much the picture keeps changing there without anything travelling,
  // 0 to 1 (see NuisanceMap): raises the travel an object must show.
  double nuisance = 0;
};

}  // namespace tracksift

#endif
