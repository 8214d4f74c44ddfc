// RGBtoYCbCr loop of the avx2 path.
#define PIXSIFT_PATH_NAMESPACE pixsift::avx2
#include "colour_rows_impl.h"
