// Blur kernels of the baseline path.
#define PIXSIFT_PATH_NAMESPACE pixsift::baseline
#include "blur_rows_impl.h"
