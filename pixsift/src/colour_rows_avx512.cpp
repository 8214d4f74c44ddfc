// RGBtoYCbCr loop of the avx512 path.
#define PIXSIFT_PATH_NAMESPACE pixsift::avx512
#include "colour_rows_impl.h"
