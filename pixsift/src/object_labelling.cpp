// One-pass 8-connected labelling of a byte mask.
//
// Label conflicts are resolved when they are met: the smaller of the two
// objects is relabelled inside its own bounding box, so no equivalence table
// and no second pass are needed. The label image has a one-element border on
// every side so that neighbours of edge pixels read 0.
#include "allocation.h"
#include "pixsift.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr int kInitialRoom = 1024;

std::ptrdiff_t labelIndex(int row, int column, int cols) {
  return static_cast<std::ptrdiff_t>(row + 1) * (cols + 2) + (column + 1);
}

void relabel(int *labels, int cols, const LabeledObjInfoStruct &box, int from, int to) {
  for (int y = box.yBegin; y < box.yEnd; ++y) {
    int *row = labels + labelIndex(y, 0, cols);
    for (int x = box.xBegin; x < box.xEnd; ++x) {
      if (row[x] == from) {
        row[x] = to;
      }
    }
  }
}

// The object table while it is being filled: grows by doubling.
struct ObjectTable {
  LabeledObjInfoStruct *records = nullptr;
  int room = 0;
  int used = 0;

  bool grow() {
    const long long newRoom = 2LL * room;
    if (newRoom <= room) {  // a table that never got room cannot grow
      return false;
    }
    void *moved = pixsift::reallocate(
        records, static_cast<std::size_t>(newRoom) * sizeof(LabeledObjInfoStruct));
    if (moved == nullptr) {
      return false;
    }
    records = static_cast<LabeledObjInfoStruct *>(moved);
    room = static_cast<int>(newRoom);
    return true;
  }

  // Returns the new object's label, or 0 when no record could be had.
  int add(int x, int y) {
    if (used == room && !grow()) {
      std::fputs("FindObjects realloc failed!\n", stderr);
      return 0;
    }
    const int label = used + 1;
    records[used++] = LabeledObjInfoStruct{x, x + 1, y, y + 1, 1, label};
    return label;
  }
};

// Labels the object pixel (x, y) from its already-scanned neighbours.
void labelPixel(int *labels, int cols, ObjectTable &table, int x, int y) {
  int *here = labels + labelIndex(y, x, cols);
  const int *above = here - (cols + 2);
  const int left = here[-1];
  const int upLeft = above[-1];
  const int up = above[0];
  const int upRight = above[1];
  LabeledObjInfoStruct *objects = table.records;

  if (left != 0) {
    *here = left;
    LabeledObjInfoStruct &object = objects[left - 1];
    object.xEnd = std::max(object.xEnd, x + 1);
    ++object.area;
    if (upRight != 0 && upRight != left) {
      mergeObjects(labels, cols, objects, left, upRight);
    }
  } else if (up != 0) {
    *here = up;
    LabeledObjInfoStruct &object = objects[up - 1];
    ++object.area;
    object.yEnd = y + 1;
  } else if (upLeft != 0) {
    *here = upLeft;
    LabeledObjInfoStruct &object = objects[upLeft - 1];
    object.yEnd = y + 1;
    object.xEnd = std::max(object.xEnd, x + 1);
    ++object.area;
    if (upRight != 0 && upRight != upLeft) {
      mergeObjects(labels, cols, objects, upLeft, upRight);
    }
  } else if (upRight != 0) {
    *here = upRight;
    LabeledObjInfoStruct &object = objects[upRight - 1];
    object.yEnd = y + 1;
    object.xBegin = std::min(object.xBegin, x);
    ++object.area;
  } else {
    *here = table.add(x, y);
  }
}

// Whether the eight mask bytes from `bytes` on are all clear. Most of a
// typical mask is, and one test passes over them together.
bool groupIsClear(const unsigned char *bytes) {
  std::uint64_t group;
  std::memcpy(&group, bytes, sizeof group);
  return group == 0;
}

}  // namespace

PIXSIFT_API void mergeObjects(int *labels, int cols, LabeledObjInfoStruct *objects, int first,
                              int second) {
  if (first == second) {  // an object merged with itself stays as it is
    return;
  }
  int survivorLabel = first;
  int absorbedLabel = second;
  if (objects[first - 1].area < objects[second - 1].area) {
    std::swap(survivorLabel, absorbedLabel);
  }
  LabeledObjInfoStruct &survivor = objects[survivorLabel - 1];
  LabeledObjInfoStruct &absorbed = objects[absorbedLabel - 1];
  relabel(labels, cols, absorbed, absorbedLabel, survivorLabel);
  survivor.xBegin = std::min(survivor.xBegin, absorbed.xBegin);
  survivor.yBegin = std::min(survivor.yBegin, absorbed.yBegin);
  survivor.xEnd = std::max(survivor.xEnd, absorbed.xEnd);
  survivor.yEnd = std::max(survivor.yEnd, absorbed.yEnd);
  survivor.area += absorbed.area;
  absorbed.area = 0;
}

extern "C" {

PIXSIFT_API int FindObjects(int rows, int cols, const unsigned char *mask, int *labels,
                            LabeledObjInfoStruct **objectsOut) {
  ObjectTable table;
  table.records = static_cast<LabeledObjInfoStruct *>(
      pixsift::allocate(kInitialRoom * sizeof(LabeledObjInfoStruct)));
  if (table.records == nullptr) {
    std::fputs("FindObjects init allocation failed!\n", stderr);
  } else {
    table.room = kInitialRoom;
  }
  for (int y = 0; y < rows; ++y) {
    const unsigned char *maskRow = mask + static_cast<std::ptrdiff_t>(y) * cols;
    // Eight bytes at a time: a clear group is passed over at once, the
    // pixels of any other are visited one by one as before.
    int x = 0;
    for (; x + 8 <= cols; x += 8) {
      if (groupIsClear(maskRow + x)) {
        continue;
      }
      for (int p = x; p < x + 8; ++p) {
        if (maskRow[p] != 0) {
          labelPixel(labels, cols, table, p, y);
        }
      }
    }
    for (; x < cols; ++x) {
      if (maskRow[x] != 0) {
        labelPixel(labels, cols, table, x, y);
      }
    }
  }
  *objectsOut = table.records;
  return table.used;
}

PIXSIFT_API void FreeInfoStructs(LabeledObjInfoStruct *objects) { pixsift::release(objects); }

}  // extern "C"
