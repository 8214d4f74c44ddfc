// One-pass 8-connected labelling of a byte mask.
//
// Label conflicts are resolved when they are met: the smaller of the two
// objects is relabelled inside its own bounding box, so no equivalence table
// and no second pass are needed. The label image has a one-element border on
// every side so that neighbours of edge pixels read 0.
#include "allocation.h"
#include "pixsift.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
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

// The record of the object that the last labelled pixels joined, held out of
// the table while further pixels join it. Consecutive pixels of one object
// (the common case, and every pixel of a large object) then update its box and
// area in registers instead of each waiting on the previous pixel's store to
// the same record. The fields that labelling changes are written back before
// another object is held and before anything else reads the table (a merge,
// the caller); label 0 holds nothing.
struct HeldObject {
  int label = 0;
  int xBegin = 0;
  int xEnd = 0;
  int yEnd = 0;
  int area = 0;

  void hold(LabeledObjInfoStruct *records, int next) {
    if (next == label) {
      return;
    }
    release(records);
    const LabeledObjInfoStruct &record = records[next - 1];
    xBegin = record.xBegin;
    xEnd = record.xEnd;
    yEnd = record.yEnd;
    area = record.area;
    label = next;
  }

  void release(LabeledObjInfoStruct *records) {
    if (label == 0) {
      return;
    }
    LabeledObjInfoStruct &record = records[label - 1];
    record.xBegin = xBegin;
    record.xEnd = xEnd;
    record.yEnd = yEnd;
    record.area = area;
    label = 0;
  }
};

// The labels of one mask row and the row above it, with the table.
struct RowScan {
  int *here;         // label element of column 0 in this row
  const int *above;  // label element of column 0 in the row above
  int *labels;       // the whole label image, for merges
  int cols;
  int y;
  ObjectTable *table;
  HeldObject *held;

  // Joins the pixel's object with the one above-right of it when they differ.
  void joinUpRight(int label, int upRight) const {
    if (upRight != 0 && upRight != label) {
      held->release(table->records);
      mergeObjects(labels, cols, table->records, label, upRight);
    }
  }

  // Labels the object pixel in column x from its already-scanned neighbours:
  // left, up, up-left, then up-right, the first one set deciding.
  void labelPixel(int x) const {
    int *pixel = here + x;
    const int *up = above + x;
    LabeledObjInfoStruct *records = table->records;
    HeldObject &object = *held;

    const int left = pixel[-1];
    if (left != 0) {
      *pixel = left;
      object.hold(records, left);
      object.xEnd = std::max(object.xEnd, x + 1);
      ++object.area;
      joinUpRight(left, up[1]);
      return;
    }
    if (up[0] != 0) {
      *pixel = up[0];
      object.hold(records, up[0]);
      ++object.area;
      object.yEnd = y + 1;
      return;
    }
    const int upLeft = up[-1];
    if (upLeft != 0) {
      *pixel = upLeft;
      object.hold(records, upLeft);
      object.yEnd = y + 1;
      object.xEnd = std::max(object.xEnd, x + 1);
      ++object.area;
      joinUpRight(upLeft, up[1]);
      return;
    }
    const int upRight = up[1];
    if (upRight != 0) {
      *pixel = upRight;
      object.hold(records, upRight);
      object.yEnd = y + 1;
      object.xBegin = std::min(object.xBegin, x);
      ++object.area;
      return;
    }
    *pixel = table->add(x, y);
  }
};

// Bit k of the result is set when mask byte k from `bytes` on is not 0, for
// k = 0 ... 15: one compare finds the object pixels among sixteen.
unsigned objectPixels(const unsigned char *bytes) {
  const __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
  const __m128i clear = _mm_cmpeq_epi8(group, _mm_setzero_si128());
  return ~static_cast<unsigned>(_mm_movemask_epi8(clear)) & 0xffffu;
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
  HeldObject held;
  for (int y = 0; y < rows; ++y) {
    const unsigned char *maskRow = mask + static_cast<std::ptrdiff_t>(y) * cols;
    int *here = labels + labelIndex(y, 0, cols);
    const RowScan scan{here, here - (cols + 2), labels, cols, y, &table, &held};
    // Sixteen bytes at a time: a clear group is passed over at once, and
    // only the object pixels of any other are visited, in column order.
    int x = 0;
    for (; x + 16 <= cols; x += 16) {
      for (unsigned set = objectPixels(maskRow + x); set != 0; set &= set - 1) {
        scan.labelPixel(x + __builtin_ctz(set));
      }
    }
    for (; x < cols; ++x) {
      if (maskRow[x] != 0) {
        scan.labelPixel(x);
      }
    }
  }
  held.release(table.records);
  *objectsOut = table.records;
  return table.used;
}

PIXSIFT_API void FreeInfoStructs(LabeledObjInfoStruct *objects) { pixsift::release(objects); }

}  // extern "C"
