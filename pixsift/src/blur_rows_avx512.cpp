// Blur kernels of the avx512 path.
#define PIXSIFT_PATH_NAMESPACE pixsift::avx512
#include "blur_rows_impl.h"
