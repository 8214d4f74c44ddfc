/* zonetest: is an object's anchor point inside a region, did it cross a line.
 *
 * Coordinates are pixels, x to the right, y downward. A box is left, top, right,
 * bottom with right and bottom one past the last column and row. Both functions
 * are pure: no state, no allocation, safe to call from any thread. */
#ifndef ZONETEST_H
#define ZONETEST_H

#include <stdint.h>

#define ZONETEST_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Anchor kinds: the point of a box that the tests use.
 * cx = (left + right - 1) / 2, cy = (top + bottom - 1) / 2, truncated toward zero. */
enum {
  ZONETEST_ANCHOR_CENTER = 0, /* (cx, cy) */
  ZONETEST_ANCHOR_TOP = 1,    /* (cx, top) */
  ZONETEST_ANCHOR_BOTTOM = 2, /* (cx, bottom - 1) */
  ZONETEST_ANCHOR_LEFT = 3,   /* (left, cy) */
  ZONETEST_ANCHOR_RIGHT = 4   /* (right - 1, cy); other values: see each function */
};

/* Returns 1 when the box's anchor point is inside the region, else 0
 * (even-odd rule, horizontal ray toward x = 10000).
 * segments: segment_count segments of four values each, x0, y0, x1, y1
 * (a polygon is passed as its edges, in any order). The caller must pass an
 * array holding at least segment_count * 4 values; it is only read.
 * A count of 0 or less, or a null array, gives 0. An anchor kind outside 0..4
 * tests the point (0, 0). */
ZONETEST_API int32_t is_obj_inside(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                   int32_t anchor_kind, const int32_t *segments,
                                   int32_t segment_count);

/* Returns 1 when the anchor point moved across the line (lx0, ly0)-(lx1, ly1)
 * between the earlier box and the later box in an accepted direction, else 0.
 * direction: 0 counts moves starting on the right-hand side of the line (walking
 * from its first to its second end point, y downward), 1 moves starting on the
 * left-hand side, 2 either; any other value never counts. A move starting on
 * the line never counts; one ending on it does. An anchor kind outside 0..4
 * uses the middle of the right column. */
ZONETEST_API int32_t did_obj_cross(int32_t left1, int32_t top1, int32_t right1, int32_t bottom1,
                                   int32_t left2, int32_t top2, int32_t right2, int32_t bottom2,
                                   int32_t lx0, int32_t ly0, int32_t lx1, int32_t ly1,
                                   int32_t anchor_kind, int32_t direction);

#ifdef __cplusplus
}
#endif

#endif /* ZONETEST_H */
