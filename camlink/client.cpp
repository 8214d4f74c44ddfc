// Placeholder so the library links while the real client is written.
#include "camlink.h"

extern "C" {
// Every entry point returns a fixed value and ignores its arguments; 0 and null are the failure
// results camlink.h describes.
int32_t clkListDevices(void) { return 0; }
const char *clkGetDeviceName(int32_t) { return nullptr; }
int32_t clkSetVerbose(int32_t) { return 0; }
ClkCamera *clkNew(LogCallback, const char *) { return nullptr; }
int32_t clkSetupDevice(ClkCamera *, int32_t, int32_t, int32_t) { return 0; }
int32_t clkGetWidth(ClkCamera *, int32_t) { return 0; }
int32_t clkGetHeight(ClkCamera *, int32_t) { return 0; }
// 1 is the AV_PIX_FMT_YUYV422 number that camlink.h reports.
int32_t clkGetPixelFormat(void) { return 1; }
int32_t clkGetPixels(ClkCamera *, int32_t, uint8_t *, int32_t, int32_t) { return 0; }
int32_t clkStopDevice(ClkCamera *, int32_t) { return 0; }
int32_t clkDelete(ClkCamera *) { return 0; }
}
