// Blur kernels of the avx2 path.
#define PIXSIFT_PATH_NAMESPACE pixsift::avx2
#include "blur_rows_impl.h"
