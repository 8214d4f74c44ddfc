/* The public header is plain C: a C caller builds against it and calls the
 * library through it. */
#include "pixsift.h"

#include <stddef.h>

int pixsift_box_from_c(void);

int pixsift_box_from_c(void) {
  static const unsigned char mask[6] = {0, 0, 0, 0, 1, 0};
  int xb, xe, yb, ye;
  PixelBackgroundModel *model = cvCreatePixelBackgroundGMM(2, 2);
  if (model == NULL) return -1;
  cvReleasePixelBackgroundGMM(&model);
  BoxBinImage(2, 3, 3, mask, &xb, &xe, &yb, &ye);
  return xb * 1000 + xe * 100 + yb * 10 + ye;
}
